"""Prints the site directory of an installation prefix, relative to it.

Run by cmake --install, for the prefix it installs into, by the interpreter
the package is for: the prefix's site directory that interpreter already
searches (Debian's python3 searches /usr/local/lib/python3.X/dist-packages),
else the standard layout under the prefix (lib/python3.X/site-packages),
which is where a virtual environment made with that prefix and the user's
~/.local look; any other prefix needs PYTHONPATH.
"""
import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
searched = [d for d in site.getsitepackages([prefix]) if d in sys.path]
if searched:
    chosen = searched[-1]
else:
    chosen = sysconfig.get_path(
        "purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix}
    )
print(os.path.relpath(chosen, prefix))
