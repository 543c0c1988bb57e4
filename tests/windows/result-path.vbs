' The result path of ParametricVaR in VBScript, run by result-path.sh in a
' folder that holds document.xml: as the call's result and in its argument.
Option Explicit
Dim o : Set o = CreateObject("Quorvex.VaR")
Dim r
r = o.ParametricVaR("document.xml", r)
WScript.Echo "after the first call"
WScript.Echo "result " & r
Dim s
o.ParametricVaR "document.xml", s
WScript.Echo "after the second call"
WScript.Echo "argument " & s
