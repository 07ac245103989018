import pathlib
import sys

# The benchmark's own modules, beside this folder.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
