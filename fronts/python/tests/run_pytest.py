"""Runs the package's pytest tests: skipped (exit 77) when pytest is not
installed, except under CI=true, where that is a failure."""

import os
import sys

try:
    import pytest
except ImportError:
    print("python tests: no pytest for", sys.executable, "(apt-get install python3-pytest)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

sys.exit(pytest.main(sys.argv[1:]))
