"""Packing replays into new and existing archives."""

import datetime

import pytest

import lpk


def test_packs_a_new_archive_that_lappak_lists(tools):
    first = tools.replay("first.rpl", 5)
    second = tools.replay("other.rpl", 6, 300).read_bytes()
    archive = tools.folder / "new.lpk"
    date = datetime.datetime(2024, 5, 17, 9, 41)
    assert lpk.pack(archive, [first, ("Race Two.RPL", second)], date=date) == "created"
    rows = tools.listing(archive)
    assert [(name, raw) for name, raw, _ in rows] == [("first.rpl", first.stat().st_size),
                                                      ("race two.rpl", len(second))]
    with lpk.open(archive) as opened:
        assert [(e.name, e.packed_size) for e in opened] == [(n, p) for n, _, p in rows]
        assert [e.date for e in opened] == [date, date]
        assert opened.read(0) == first.read_bytes()
        assert opened.read(1) == second
    out = tools.folder / "out"
    out.mkdir()
    tools.run("lapunpak", archive, cwd=out)
    assert (out / "race two.rpl").read_bytes() == second


def test_packs_into_an_existing_archive(season, tools):
    archive, replays = season
    with lpk.open(archive) as opened:
        before = opened.entries
    changed = tools.replay("changed.rpl", 9, 90)
    second = tools.folder / "second.rpl"
    second.write_bytes(changed.read_bytes())
    added = tools.replay("added.rpl", 10, 60)
    assert lpk.pack(archive, [second, added], threads=2) == "replaced"
    with lpk.open(archive) as opened:
        names = [e.name for e in opened]
        assert names == ["first.rpl", "second.rpl", "third.rpl", "added.rpl"]
        assert opened.read("second.rpl") == changed.read_bytes()
        assert opened.read("added.rpl") == added.read_bytes()
        assert opened.read("first.rpl") == replays[0].read_bytes()
        assert opened[0].packed_size == before[0].packed_size
        opened.test()
    assert [row[0] for row in tools.listing(archive)] == names


def test_packs_archives_held_in_memory(season):
    archive, replays = season
    fresh = lpk.pack_bytes(None, [("a.rpl", replays[0].read_bytes())])
    grown = lpk.pack_bytes(fresh, [replays[1]])
    with lpk.open(grown) as opened:
        assert [e.name for e in opened] == ["a.rpl", "second.rpl"]
        assert opened.read("a.rpl") == replays[0].read_bytes()
    with lpk.open(fresh) as opened:
        assert len(opened) == 1


def test_pack_failures_raise_and_leave_the_archive(season, tools):
    archive, _ = season
    before = archive.read_bytes()
    broken = tools.replay("broken.rpl", 7, 100, "--break", "car-count")
    with pytest.raises(lpk.Error) as failure:
        lpk.pack(archive, [broken])
    assert failure.value.code == lpk.ErrorCode.REFUSED
    assert failure.value.operation == "pack"
    assert failure.value.subject == str(broken)
    assert failure.value.condition
    assert archive.read_bytes() == before

    with pytest.raises(lpk.Error) as failure:
        lpk.pack(archive, [("same.rpl", b"x"), ("SAME.RPL", b"y")])
    assert failure.value.code == lpk.ErrorCode.STORED_TWICE

    with pytest.raises(lpk.Error) as failure:
        lpk.pack(tools.folder / "none.lpk", [broken], create=False)
    assert failure.value.code == lpk.ErrorCode.MISSING
    assert not (tools.folder / "none.lpk").exists()

    with pytest.raises(TypeError):
        lpk.pack(archive, [42])
    assert archive.read_bytes() == before


def test_names_and_version():
    assert lpk.stored_name("Folder/Championship.Replay") == "champion.rep"
    assert lpk.stored_name("plain") == "plain.rpl"
    assert lpk.version().split(".")[0] == "1"
