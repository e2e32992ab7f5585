import shutil

import pytest

from harness import VORNA, Program, Xvfb


def pytest_sessionstart(session):
    if not VORNA.exists():
        raise pytest.UsageError(f"{VORNA} is missing: build first (make build)")


@pytest.fixture(scope="module")
def xvfb():
    with Xvfb(1024, 768) as x:
        yield x


@pytest.fixture
def start():
    """start(display=..., **kw) runs the program; whatever is still running at the end is killed."""
    started = []

    def run(**kw):
        p = Program(**kw)
        started.append(p)
        return p

    yield run
    for p in started:
        p.kill()


@pytest.fixture
def without_font(tmp_path):
    """The program three folders below a data folder that lacks the font."""
    (tmp_path / "data").mkdir()
    exe = tmp_path / "a" / "b" / "c" / "vorna"
    exe.parent.mkdir(parents=True)
    shutil.copy2(VORNA, exe)
    return exe
