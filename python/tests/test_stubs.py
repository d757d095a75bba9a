"""The stubs pelkor.pyi name what the module has, no more and no less."""

import ast
import inspect

import pelkor


def stub_names(build_python):
    tree = ast.parse((build_python / "pelkor.pyi").read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body
                                if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
        elif isinstance(node, ast.AnnAssign) and node.target.id == "__version__":
            names["__version__"] = "attribute"
    return names


def test_stubs_and_module_name_the_same_things(build_python):
    stubs = stub_names(build_python)
    public = {n for n in dir(pelkor) if not n.startswith("_")} | {"__version__"}
    assert public == set(stubs)
    for name, members in stubs.items():
        if members == "attribute":
            continue
        obj = getattr(pelkor, name)
        if members is None:
            assert callable(obj) and obj.__doc__, name
            continue
        assert inspect.isclass(obj) and obj.__doc__, name
        if issubclass(obj, BaseException):
            assert obj is pelkor.Error or issubclass(obj, pelkor.Error), name
            continue
        own = {n for n, v in vars(obj).items() if not n.startswith("_")}
        assert own == members, name


def test_the_version_is_the_projects(build_python):
    cache = (build_python.parent / "CMakeCache.txt").read_text()
    version = next(line.split("=", 1)[1] for line in cache.splitlines()
                   if line.startswith("CMAKE_PROJECT_VERSION:"))
    assert pelkor.__version__ == version
