"""Puts the tests' shared modules (the package labelserver_testing) on the path of a bench run
by hand, as CTest does for the tests: importing this module is all a bench does about it."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "support"))
