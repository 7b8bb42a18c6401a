"""The package's version, which is the library's: QUORVANE_VERSION_STRING in
quorvane.h.

This file is the source tree's copy, used where the package runs straight
from python/ (the tests of a build tree): it reads the header two
directories up. Building the package (pip, python -m build, cmake --install)
puts in its place a copy with the number written out, since an installed
package has no header beside it.
"""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       os.pardir, os.pardir, "include", "quorvane.h")


def version_in_header(path):
    """The QUORVANE_VERSION_STRING of the header at `path`."""
    with open(path, encoding="utf-8") as header:
        found = re.findall(r'^#define QUORVANE_VERSION_STRING +"([^"\n]+)"[ \t]*$',
                           header.read(), re.MULTILINE)
    if len(found) != 1:
        raise ValueError(f"{path}: expected one '#define QUORVANE_VERSION_STRING \"x.y.z\"', "
                         f"found {len(found)}")
    return found[0]


def written_out(version):
    """The text of the copy that an installed package holds."""
    return ("# Written when the package was built, from QUORVANE_VERSION_STRING in quorvane.h.\n"
            f"__version__ = {version!r}\n")


try:
    __version__ = version_in_header(_HEADER)
except OSError:
    # A copy of python/quorvane taken out of the source tree without being
    # built: the library it loads tells nothing of its version either.
    __version__ = "0+unknown"
