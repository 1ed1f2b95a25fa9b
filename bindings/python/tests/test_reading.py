"""Reading archives made by the classic programs."""

import datetime

import pytest

import lpk


def test_lists_what_lappak_lists(season, tools):
    archive, replays = season
    with lpk.open(archive) as opened:
        assert opened.version == 100
        entries = list(opened)
    assert [(e.name, e.raw_size, e.packed_size) for e in entries] == tools.listing(archive)
    assert [e.raw_size for e in entries] == [path.stat().st_size for path in replays]
    # The packed data follows the 12-byte header, each entry's after the
    # one before and its 32-byte record.
    offsets = [12]
    for entry in entries[:-1]:
        offsets.append(offsets[-1] + entry.packed_size + 32)
    assert [e.data_offset for e in entries] == offsets
    packed_at = datetime.datetime.fromtimestamp(archive.stat().st_mtime)
    for entry in entries:
        assert abs(entry.date - packed_at) < datetime.timedelta(minutes=2)


def test_reads_what_lapunpak_extracts(season, tools):
    archive, _ = season
    out = tools.folder / "out"
    out.mkdir()
    tools.run("lapunpak", "-e", archive, cwd=out)
    with lpk.open(archive) as opened:
        for entry in opened:
            expected = (out / entry.name).read_bytes()
            assert opened.read(entry.name) == expected
            assert opened.read(entry.index) == expected
        # A name is matched as its stored form, letter case not counting.
        assert opened.read("SECOND") == (out / "second.rpl").read_bytes()
        assert opened.read(-1) == (out / "third.rpl").read_bytes()


def test_opens_the_bytes_of_an_archive(season):
    archive, replays = season
    data = archive.read_bytes()
    with lpk.open(archive) as from_file, lpk.open(bytearray(data)) as from_bytes:
        assert from_bytes.entries == from_file.entries
        assert from_bytes.read("third.rpl") == replays[2].read_bytes()
        assert from_bytes.read_packed(1) == from_file.read_packed(1)
        entry = from_file[1]
        assert from_file.read_packed(1) == data[entry.data_offset:][:entry.packed_size]


def test_extracts_into_files_and_folders(season, tools):
    archive, replays = season
    target = tools.folder / "one" / "copy.rpl"
    target.parent.mkdir()
    folder = tools.folder / "all"
    folder.mkdir()
    (folder / "second.rpl").write_bytes(b"kept")
    with lpk.open(archive) as opened:
        opened.extract("first.rpl", target)
        placed = opened.extract_all(folder, threads=2)
        assert sorted(placed) == [str(folder / "first.rpl"), str(folder / "third.rpl")]
        assert (folder / "second.rpl").read_bytes() == b"kept"
        opened.extract_all(folder, entries=["second.rpl"], overwrite=True)
    assert target.read_bytes() == replays[0].read_bytes()
    for replay in replays:
        assert (folder / replay.name).read_bytes() == replay.read_bytes()


def test_tests_every_entry_and_finds_a_damaged_one(season):
    archive, _ = season
    data = bytearray(archive.read_bytes())
    with lpk.open(data) as opened:
        opened.test()
        entry = opened[1]
    # Wrong bytes in the middle of the second entry's packed data.
    middle = entry.data_offset + entry.packed_size // 2
    data[middle:middle + 16] = bytes(16)
    with lpk.open(data) as damaged:
        damaged.test(0)
        with pytest.raises(lpk.Error) as failure:
            damaged.test()
        assert failure.value.code in (lpk.ErrorCode.CORRUPT, lpk.ErrorCode.SIZE_MISMATCH,
                                      lpk.ErrorCode.READ)
        assert failure.value.operation == "unpack"
        with pytest.raises(lpk.Error):
            damaged.read(1)


@pytest.mark.parametrize("content, code", [
    (None, lpk.ErrorCode.MISSING),
    (b"", lpk.ErrorCode.NO_HEADER),
    (b"\x64\x00\x00\x00\x00\x00\x00\x00\x0c\x00\x00\x00" + b"\xff" * 40,
     lpk.ErrorCode.DAMAGED),
    (b"\xc8\x00\x00\x00\x00\x00\x00\x00\x0c\x00\x00\x00", lpk.ErrorCode.VERSION),
])
def test_open_failures_raise_with_the_code_and_path(tmp_path, content, code):
    path = tmp_path / "bad.lpk"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(lpk.Error) as failure:
        lpk.open(path)
    assert failure.value.code == code
    assert failure.value.path == str(path)
    assert "bad.lpk" in str(failure.value)


def test_misuse_raises(season):
    archive, _ = season
    opened = lpk.open(archive)
    with pytest.raises(lpk.Error) as failure:
        opened.read("nothing.rpl")
    assert failure.value.code == lpk.ErrorCode.NOT_FOUND
    with pytest.raises(lpk.Error) as failure:
        opened.read(3)
    assert failure.value.code == lpk.ErrorCode.ARGUMENT
    with pytest.raises(IndexError):
        opened[3]
    opened.close()
    with pytest.raises(ValueError):
        len(opened)
