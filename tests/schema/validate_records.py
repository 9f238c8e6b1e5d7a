#!/usr/bin/python3
"""Checks station records against their JSON Schemas (docs/schema/).

Reads records from standard input, one JSON object a line, and checks each
against the schema of its "kind", with python3-jsonschema, a validator
written apart from the station. Prints one line per record that does not
pass (its line number, what is wrong, where) and exits 1 then; 0 when every
record passes; 2 when the schemas cannot be read.

usage: validate_records.py SCHEMA_DIR < records
"""
import json
import pathlib
import sys

import jsonschema


def load_schemas(folder):
    schemas = {}
    for path in sorted(pathlib.Path(folder).glob("*.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[schema["$id"]] = schema
    return schemas


def refuse_remote(uri):
    # every schema is in the store: a reference outside it is a mistake,
    # and nothing is fetched from the network
    raise jsonschema.RefResolutionError("no schema " + uri)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        schemas = load_schemas(sys.argv[1])
    except (OSError, ValueError, KeyError, jsonschema.SchemaError) as error:
        print("cannot read the schemas in %s: %s" % (sys.argv[1], error), file=sys.stderr)
        return 2
    by_kind = {}
    for uri, schema in schemas.items():
        name = uri.rsplit("/", 1)[-1][: -len(".json")]
        if name == "envelope":
            continue
        resolver = jsonschema.RefResolver(uri, schema, store=schemas,
                                          handlers={"http": refuse_remote, "https": refuse_remote})
        by_kind[name] = jsonschema.Draft202012Validator(schema, resolver=resolver,
                                                        format_checker=jsonschema.FormatChecker())
    failed = 0
    checked = 0
    for number, line in enumerate(sys.stdin.buffer, start=1):
        line = line.strip()
        if not line:
            continue
        checked += 1
        shown = line[:300].decode("utf-8", "replace")
        try:
            record = json.loads(line)
        except ValueError as error:
            print("%d: not JSON (%s): %s" % (number, error, shown))
            failed += 1
            continue
        kind = record.get("kind") if isinstance(record, dict) else None
        validator = by_kind.get(kind)
        if validator is None:
            print("%d: no schema for kind %r: %s" % (number, kind, shown))
            failed += 1
            continue
        errors = sorted(validator.iter_errors(record), key=lambda e: list(e.absolute_path))
        for error in errors[:3]:
            where = "/".join(str(p) for p in error.absolute_path) or "(the record)"
            print("%d: %s at %s: %s: %s" % (number, kind, where, error.message[:200], shown))
        failed += 1 if errors else 0
    print("%d records checked, %d not valid" % (checked, failed), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
