#!/usr/bin/python3
"""Reads a JUnit XML report as CI systems do, with Debian's junitparser, and prints what it
found as JSON for the test that runs it: every suite with its counts and attributes, every
case with its classname, time, results and system-out. Exit status 3 when junitparser is not
installed, 1 when the report cannot be read."""

import json
import sys

try:
    from junitparser import JUnitXml, Error, Failure, Skipped
except ImportError:
    sys.exit(3)


def result_of(result):
    kind = {Failure: "failure", Error: "error", Skipped: "skipped"}.get(type(result), "other")
    return {"kind": kind, "message": result.message, "type": result.type, "text": result.text}


def main(path):
    try:
        xml = JUnitXml.fromfile(path)
    except Exception as e:  # a report that is not well-formed
        print(json.dumps({"error": str(e)}))
        return 1
    suites = []
    for suite in xml:
        cases = []
        for case in suite:
            cases.append({
                "name": case.name,
                "classname": case.classname,
                "time": case.time,
                "results": [result_of(r) for r in case.result],
                "system_out": case.system_out,
            })
        suites.append({
            "name": suite.name,
            "tests": suite.tests,
            "failures": suite.failures,
            "errors": suite.errors,
            "skipped": suite.skipped,
            "time": suite.time,
            "timestamp": suite.timestamp,
            "hostname": suite.hostname,
            "cases": cases,
        })
    print(json.dumps({"suites": suites}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
