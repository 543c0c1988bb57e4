"""Checks a JSON file against a JSON Schema; prints every violation."""
import json
import sys

import jsonschema

schema_path, instance_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
with open(instance_path, encoding="utf-8") as f:
    instance = json.load(f)

validator = jsonschema.Draft202012Validator(schema)
jsonschema.Draft202012Validator.check_schema(schema)
errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.path))
for error in errors:
    print(f"{instance_path}: at /{'/'.join(str(p) for p in error.path)}: {error.message}")
sys.exit(1 if errors else 0)
