"""The README's pandas example runs as printed."""

import os
import re

from conftest import SOURCE


def test_the_readme_pandas_example_runs(capsys):
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    python = text[text.index("## Python"):]
    example = re.search(r"```python\n(.*?)```", python, re.S).group(1)
    assert len(example.strip().splitlines()) == 10
    exec(compile(example, "README.md", "exec"), {})
    printed = capsys.readouterr().out.splitlines()
    var, shortfall, zone = printed[0].split()
    assert float(var) > 0 and float(shortfall) > 0 and zone in ("green", "yellow", "red")
    assert "componentVaR" in printed[1] and "GAMMA" in "\n".join(printed)
