"""``python -m halvik.exporter``: the same as ``halvik-exporter``."""
import sys

from ._cli import main

sys.exit(main())
