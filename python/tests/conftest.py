import ctypes

import numpy as np
import pytest

import quorvane


@pytest.fixture(scope="session")
def library():
    """The library under test: $QUORVANE_LIBRARY, as CTest sets it."""
    return quorvane.Library()


@pytest.fixture(scope="session")
def raw(library):
    """The same file through plain ctypes: no prototypes, every argument an
    address, as the header describes the calls."""
    return ctypes.CDLL(library.path)


@pytest.fixture
def rng(request):
    # One fixed seed per test, so that a test's inputs do not depend on
    # which other tests ran before it.
    return np.random.default_rng(list(request.node.name.encode()))
