// cscript //nologo var.js C:\data\portfolio.xml
var v = new ActiveXObject("Quorvex.VaR");
var resultFile = v.ParametricVaR(WScript.Arguments(0));
WScript.Echo("VaR written to " + resultFile);
