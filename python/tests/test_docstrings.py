"""The examples in the package's docstrings, run as doctests."""
import doctest

import quorvane


def test_docstring_examples():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = finder.find(quorvane)
    assert {t.name for t in tests if t.examples} >= {
        "quorvane", "quorvane.neighbours", "quorvane.distance_matrix"}
    for test in tests:
        runner.run(test)
    assert runner.failures == 0
