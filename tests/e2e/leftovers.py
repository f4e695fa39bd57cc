# SPDX-License-Identifier: MIT
"""After a test run: fails, naming them, when processes that carry NAME=VALUE in their environment
are still alive, and ends them. The run was started with that pair in its environment, so whatever
it started carries it too, and nothing else does."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import end_marked  # noqa: E402

if __name__ == "__main__":
    name, _, value = sys.argv[1].partition("=")
    try:
        end_marked(value, "the test run", patience=10, name=name)
    except AssertionError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
    print("no process of the test run is left")
