' Late-bound calls of IVaR from VBScript, run by vbscript.sh in a folder
' that holds the test documents.
'   cscript //nologo ivar.vbs sections   Historical_Price_Data, Portfolio_Data
'   cscript //nologo ivar.vbs calls      the calculations and the rest
Option Explicit

Dim failures : failures = 0
Sub Check(condition, what)
    If condition Then
        WScript.Echo "ok    " & what
    Else
        WScript.Echo "FAIL  " & what
        failures = failures + 1
    End If
End Sub

Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
Const resultFile = "c:\temp\VaR.txt"

Sub Sections()
    Dim o : Set o = CreateObject("Quorvex.VaR")
    Dim arguments : arguments = Array(Empty, 42, "anything", Null)
    Dim a
    For Each a In arguments
        On Error Resume Next
        o.Historical_Price_Data a
        Check Err.Number = 0, "Historical_Price_Data " & TypeName(a) & " succeeds (" & Err.Description & ")"
        Err.Clear
        o.Portfolio_Data a
        Check Err.Number = 0, "Portfolio_Data " & TypeName(a) & " succeeds (" & Err.Description & ")"
        Err.Clear
        On Error GoTo 0
    Next
End Sub

Sub Calls()
    Dim o, o1
    Set o = CreateObject("Quorvex.VaR")
    Set o1 = CreateObject("Quorvex.VaR.1")
    Check TypeName(o) = "IVaR", "Quorvex.VaR gives an IVaR (" & TypeName(o) & ")"
    Check TypeName(o1) = "IVaR", "Quorvex.VaR.1 gives an IVaR (" & TypeName(o1) & ")"

    If fso.FileExists(resultFile) Then fso.DeleteFile resultFile
    o.Incremental_VaR "document.xml"
    Check Not fso.FileExists(resultFile), "Incremental_VaR writes no result document"
    o1.Incremental_VaR fso.GetAbsolutePathName("document.xml")
    Check Not fso.FileExists(resultFile), "Incremental_VaR with a full path writes nothing either"

    On Error Resume Next
    o.Incremental_VaR "short-history.xml"
    Check Hex(Err.Number) = "80040202" And InStr(Err.Description, "empty sample set") > 0, _
        "a history too short to compute raises error 80040202: " & Hex(Err.Number) & " " & Err.Description
    Err.Clear
    o.Incremental_VaR "no-such-document.xml"
    Check Hex(Err.Number) = "80070002" And InStr(Err.Description, "no-such-document.xml") > 0, _
        "a missing document raises error 80070002 naming it: " & Hex(Err.Number) & " " & Err.Description
    Err.Clear
    Dim nothingGiven
    o.ParametricVaR "", nothingGiven
    Check Hex(Err.Number) = "80070057" And Err.Description = "no document path given", _
        "no path raises error 80070057: " & Hex(Err.Number) & " " & Err.Description
    Err.Clear

    ' VBScript passes its variables by reference as VARIANTs; the object
    ' fills one with the result path and returns the path as well.
    Dim resultName, returned
    returned = o.ParametricVaR("document.xml", resultName)
    Check Err.Number = 0, "ParametricVaR from VBScript succeeds (" & Err.Description & ")"
    Check resultName = resultFile, "ParametricVaR fills its argument: " & resultName
    Check returned = resultFile, "ParametricVaR returns the path: " & returned
    Err.Clear
    On Error GoTo 0

    Dim r
    Set r = o.Marginal_VaR()
    Check r Is Nothing, "Marginal_VaR gives Nothing"
    Set r = o.ParamVaR("USD", 10, "99")
    Check r Is Nothing, "ParamVaR gives Nothing"
End Sub

Select Case WScript.Arguments(0)
    Case "sections" : Sections
    Case "calls" : Calls
    Case Else : WScript.Echo "unknown mode " & WScript.Arguments(0) : failures = 1
End Select
WScript.Quit failures
