' cscript //nologo var.vbs C:\data\portfolio.xml
Dim v, resultFile
Set v = CreateObject("Quorvex.VaR")
resultFile = v.ParametricVaR(WScript.Arguments(0), resultFile)
WScript.Echo "VaR written to " & resultFile
