' VBA, early bound: Tools > References > QuorvexLib
Sub WriteVaR()
    Dim v As New QuorvexLib.VaR
    Dim resultFile As String
    v.ParametricVaR "C:\data\portfolio.xml", resultFile
    Debug.Print "VaR written to " & resultFile
End Sub
