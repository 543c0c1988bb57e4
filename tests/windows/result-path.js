// The result path of ParametricVaR in JScript, run by result-path.sh in a
// folder that holds document.xml: JScript gets it as the call's result.
var o = new ActiveXObject("Quorvex.VaR");
var r = o.ParametricVaR("document.xml");
WScript.Echo("after the first call");
WScript.Echo("result " + r);
r = o.ParametricVaR("document.xml", r);
WScript.Echo("after the second call");
WScript.Echo("argument " + r);
