"""Tool paths through the tool-path library: reading, the check's facts, the prepared path
and a run on a simulated network."""
import math

import pytest

import vexolib
from vexolib.toolpath import Action, Decision, Element, Message, Reason

SQUARE = """\
G21 G90
G1 X10 F600
G1 Y10
(MSG, halfway)
G1 X0
G1 Y0
M2
"""

# Lines 3 and 5 are refused.
BAD = "G1 X1 F600\nG1 X2\nG1 X--1\nG1 Y1\nG1 XNaN\n"


def test_moves_as_read():
    with vexolib.ToolPath.from_text("G1 X10 F600\nG3 X0 Y10 I-10\nG0 Z5\n") as tp:
        moves = list(tp.moves())
        assert [(m.kind, m.line, m.rapid) for m in moves] == [
            ("line", 1, False), ("arc", 2, False), ("line", 3, True)]
        assert moves[0].end == (10.0, 0.0, 0.0)
        assert moves[0].feed == pytest.approx(10.0)
        assert moves[1].center == (0.0, 0.0, 0.0)
        assert moves[1].normal == (0.0, 0.0, 1.0)
        assert moves[1].length == pytest.approx(5 * math.pi)
        assert moves[2].start == (0.0, 10.0, 0.0)
        # Every iteration starts from the first line again.
        assert [m.line for m in tp.moves()] == [1, 2, 3]


def test_read_from_a_file_with_a_start_point(tmp_path):
    part = tmp_path / "part.nc"
    part.write_text("G91 G1 X1 F600\nG4 P0.25\n(MSG, done)\n")
    with vexolib.ToolPath(part, start_mm=(1, 2, 3)) as tp:
        items = list(tp.items())
    assert items[0].start == (1.0, 2.0, 3.0) and items[0].end == (2.0, 2.0, 3.0)
    assert isinstance(items[1], Action) and items[1].kind == "dwell"
    assert items[1].seconds == 0.25
    assert items[2] == Message(3, "done")


def test_square_gets_its_corners_decided():
    with vexolib.ToolPath.from_text(SQUARE, tolerance_mm=0.02) as tp:
        items = list(tp.elements())
    corners = [i for i in items if isinstance(i, Decision)]
    assert [d.line for d in corners] == [2, 3, 5]
    for d in corners:
        assert d.angle == pytest.approx(90.0)
        assert d.reason in (Reason.BLENDED, Reason.SLOWED, Reason.SHARP)
        assert d.text
    elements = [i for i in items if isinstance(i, Element)]
    for a, b in zip(elements, elements[1:]):
        assert b.start == pytest.approx(a.end)
    assert elements[-1].end == pytest.approx((0.0, 0.0, 0.0))
    assert all(e.feed <= 10.0 + 1e-9 for e in elements)
    assert Message(4, "halfway") in items
    # A decision comes before the element it leads into.
    first = items.index(corners[0])
    assert isinstance(items[first + 1], Element)

    with vexolib.ToolPath.from_text(SQUARE, exact_stop=True) as tp:
        stops = [i for i in tp.elements() if isinstance(i, Decision)]
    assert [(d.reason, d.stop) for d in stops] == [(Reason.EXACT_STOP_ALL, True)] * 3
    assert Reason.EXACT_STOP_ALL.words == "exact stop"


def test_check_of_a_bad_file_lists_its_refusals():
    with vexolib.ToolPath.from_text(BAD) as tp:
        facts = tp.check()
        assert facts.refused
        assert [r.line for r in facts.refusals] == [3, 5]
        assert "X--1" in facts.refusals[0].text
        assert facts.lines == 5
        with pytest.raises(vexolib.ToolPathError, match="line 3") as e:
            list(tp.elements())
        assert e.value.code == -5


def test_check_facts_of_a_good_file():
    with vexolib.ToolPath.from_text(SQUARE + "T2\n") as tp:
        facts = tp.check()
    assert not facts.refused
    assert (facts.moves, facts.line_moves, facts.arcs, facts.messages) == (4, 4, 0, 1)
    assert facts.path_length == pytest.approx(40.0)
    assert facts.extent == ((0.0, 0.0, 0.0), (10.0, 10.0, 0.0))
    assert facts.end_line == 7 and facts.lines_after_end == 1


@pytest.mark.parametrize("settings, words", [
    ({"tolerance_mm": -1.0}, "tolerance_mm"),
    ({"tick_rate": float("nan")}, "tick_rate"),
    ({"feed_override_percent": 5000}, "feed_override_percent"),
    ({"start_mm": (0, 0, 1e12)}, "start_mm"),
])
def test_bad_settings_are_refused_by_name(settings, words):
    with pytest.raises(vexolib.ToolPathError, match=words) as e:
        vexolib.ToolPath.from_text(SQUARE, **settings)
    assert e.value.code == -3


def test_misuse():
    with pytest.raises(TypeError, match="tolerance"):
        vexolib.ToolPath.from_text(SQUARE, tolerence_mm=0.1)
    with pytest.raises(vexolib.ToolPathError) as e:
        vexolib.ToolPath("/no/such/file.nc")
    assert e.value.code == -4 and "/no/such/file.nc" in str(e.value)
    tp = vexolib.ToolPath.from_text(SQUARE)
    tp.close()
    with pytest.raises(vexolib.ToolPathError, match="closed"):
        tp.check()
    lib = vexolib.capi.toolpath_library()
    assert lib.TpCheck(None, None) == -1
    with pytest.raises(ValueError):
        lib.TpRefusal(None, 0, None, None, bytearray(4), 5)


def test_runs_to_its_end_on_a_simulated_network(net):
    part = "G21 G90\nG1 X6 F1200\nM3 S1000\nG1 Y4\n(MSG, turning)\nG3 X2 Y8 I-4\nG4 P0.1\nG1 X0 Y0 Z1\n"
    reported = []
    with vexolib.ToolPath.from_text(part) as tp:
        end = tp.run(net, scale=100.0, report=reported.append)
    assert end.on_end, end
    assert end.position == pytest.approx((0.0, 0.0, 1.0), abs=0.011)
    assert end.expected_counts == (0, 0, 100)
    assert [type(r).__name__ for r in reported] == ["Action", "Message"]
    assert reported[0].kind == "spindle" and reported[0].rpm == 1000
    assert reported[1].text == "turning"
