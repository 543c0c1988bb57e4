"""quorvex.run against the tool, document by document of the conformance corpus."""

import json
import os
import re

import pytest

import quorvex
from conftest import CORPUS, EXAMPLE

SUMMARY = re.compile(r"<(\w+)>([^<]*)</\1>")
ROW = re.compile(r'<Row ProductName ="(.*?)"((?: \w+ ="[^"]*")*)> </Row>')
ATTRIBUTE = re.compile(r' (\w+) ="([^"]*)"')


def parse_result_document(text):
    """The figures of a result document, as quorvex.Result.document holds them."""
    head, _, rows = text.partition("<VaRAnalysis>")
    figures = {tag: float(value) for tag, value in SUMMARY.findall(head)}
    figures["VaRAnalysis"] = [
        dict(ProductName=name, **{k: float(v) for k, v in ATTRIBUTE.findall(attributes)})
        for name, attributes in ROW.findall(rows)]
    return figures


@pytest.mark.parametrize("document", CORPUS, ids=os.path.basename)
def test_run_equals_the_tool(document, tool, tmp_path):
    result_path = tmp_path / "VaR.txt"
    json_path = tmp_path / "VaR.json"
    status, stderr = tool("--output", str(result_path), "--json", str(json_path), document)
    if status != 0:
        # a document the tool cannot compute fails here too, with its message
        with pytest.raises(quorvex.Error) as failure:
            quorvex.run(document)
        assert stderr.splitlines()[0] == "quorvex-var: " + str(failure.value)
        return
    result = quorvex.run(document)
    text = result_path.read_text(encoding="utf-8", errors="surrogateescape")
    assert result.document == parse_result_document(text)
    if hasattr(result, "to_dict"):
        expected = json.loads(json_path.read_text(encoding="utf-8"))
        expected["document"] = document
        expected["resultDocument"] = None
        assert result.to_dict() == expected


def test_run_writes_the_result_document_by_rename(tmp_path):
    target = tmp_path / "VaR.txt"
    target.write_text("an earlier result")
    result = quorvex.run(EXAMPLE, result_path=target)
    expected = os.path.join(os.path.dirname(EXAMPLE), "expected-VaR.txt")
    assert target.read_bytes() == open(expected, "rb").read()
    assert result.document["VaR"] == 42.34
    assert sorted(os.listdir(tmp_path)) == ["VaR.txt"]


def test_failures_raise_error_and_keep_earlier_files(tmp_path):
    target = tmp_path / "VaR.txt"
    target.write_text("an earlier result")
    with pytest.raises(quorvex.Error) as failure:
        quorvex.run(tmp_path / "missing.xml", result_path=target)
    assert isinstance(failure.value, ValueError)
    assert "missing.xml" in str(failure.value)
    assert target.read_text() == "an earlier result"
    with pytest.raises(quorvex.Error, match="cannot write the result document"):
        quorvex.run(EXAMPLE, result_path=tmp_path / "no-folder" / "VaR.txt")


def test_input_warnings_are_python_warnings_as_the_tool_prints_them(tmp_path, tool):
    text = open(EXAMPLE, encoding="utf-8").read()
    document = tmp_path / "odd-currency.xml"
    document.write_text(text.replace('Currency="USD"', 'Currency="XYZ"', 1), encoding="utf-8")
    assert document.read_text(encoding="utf-8") != text
    with pytest.warns(quorvex.InputWarning) as caught:
        result = quorvex.run(document)
    messages = [str(w.message) for w in caught if issubclass(w.category, quorvex.InputWarning)]
    assert messages and all(m.startswith(str(document) + ": section \"Portfolio\"")
                            for m in messages)
    assert "XYZ" in messages[0]
    status, stderr = tool("--output", str(tmp_path / "VaR.txt"), str(document))
    assert status == 0
    assert all(m in stderr for m in messages)
    assert result.document == quorvex.run(EXAMPLE).document


@pytest.mark.parametrize("options,arguments", [
    (dict(model="historical"), ["--model", "historical"]),
    (dict(model="cornish-fisher", backtest=3), ["--model", "cornish-fisher", "--backtest", "3"]),
    (dict(ewma=0.94, backtest=2), ["--ewma", "0.94", "--backtest", "2"]),
])
def test_the_models_equal_the_tools(options, arguments, tool, tmp_path):
    json_path = tmp_path / "VaR.json"
    status, stderr = tool("--output", str(tmp_path / "VaR.txt"), "--json", str(json_path),
                          *arguments, EXAMPLE)
    assert status == 0, stderr
    expected = json.loads(json_path.read_text(encoding="utf-8"))
    result = quorvex.run(EXAMPLE, **options)
    expected["resultDocument"] = None
    assert result.to_dict() == expected
    assert result.standard["model"] == options.get("model", "parametric")
    if "backtest" in options:
        assert result.backtest["window"] == options["backtest"]
        assert len(result.backtest["losses"]) == result.backtest["tests"]
        # the document's price rows carry dates: the series are indexed by them
        for key in ("losses", "vars", "exceptions"):
            assert list(result.backtest[key].index.strftime("%Y-%m-%d")) == \
                expected["backtest"]["dates"], key
        assert result.backtest["exceptions"].sum() == expected["backtest"]["exceptions"]
    else:
        assert result.backtest is None


def test_a_window_too_long_is_the_calculators_error(tool, tmp_path):
    status, stderr = tool("--output", str(tmp_path / "VaR.txt"), "--json",
                          str(tmp_path / "VaR.json"), "--backtest", "4", EXAMPLE)
    with pytest.raises(quorvex.Error) as failure:
        quorvex.run(EXAMPLE, backtest=4)
    assert status == 1 and stderr.splitlines()[0] == "quorvex-var: " + str(failure.value)


def test_every_function_and_method_has_a_docstring():
    import inspect

    import quorvex.distributed

    missing = []
    for module in (quorvex, quorvex.distributed):
        for name, member in vars(module).items():
            if inspect.isfunction(member) and member.__module__ == module.__name__:
                if not member.__doc__:
                    missing.append(module.__name__ + "." + name)
    for name, member in vars(quorvex.Result).items():
        if (inspect.isfunction(member) or isinstance(member, property)) and \
                not name.startswith("__") and not member.__doc__:
            missing.append("Result." + name)
    assert missing == []
