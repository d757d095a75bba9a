# The documentation of the Python module pelkor, made by scripts/docs from the
# module's own docstrings and the guide. The module is the built one: scripts/docs
# puts its folder on sys.path.
import pelkor

project = "pelkor"
author = "The Pelkor developers"
copyright = "The Pelkor developers"
version = release = pelkor.__version__

extensions = ["sphinx.ext.autodoc"]
autodoc_member_order = "bysource"
autodoc_docstring_signature = True
autodoc_default_options = {"members": True, "undoc-members": True}
html_theme = "alabaster"
html_static_path: list = []
exclude_patterns = ["_build"]
nitpicky = False
