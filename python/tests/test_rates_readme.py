"""The README's rates example runs as printed, in the example's folder."""

import os
import re
import warnings

from conftest import SOURCE


def test_the_readme_rates_example_runs(capsys, monkeypatch):
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    section = text[text.index("## Rates book"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    monkeypatch.chdir(os.path.join(SOURCE, "examples", "rates"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # flat buckets: no coverage warning
        exec(compile(example, "README.md", "exec"), {})
    var, components = capsys.readouterr().out.split(" ", 1)
    parts = [float(c) for c in components.strip(" []\n").split(",")]
    assert float(var) > 0 and len(parts) == 6
    assert abs(sum(parts) - float(var)) < 1e-6 * float(var)
