"""Long names, times, modes and checksums: written, read back, checked."""

import os

import pytest

import lpk


def test_an_extended_archive_keeps_long_names_times_and_modes(tools):
    bahrain = tools.replay("2026-03-15_bahrain_race.rpl", 11)
    jeddah = tools.replay("jeddah.rpl", 12, 90).read_bytes()
    os.chmod(bahrain, 0o640)
    os.utime(bahrain, ns=(1_741_000_000_123_456_789, 1_741_000_000_123_456_789))
    archive = tools.folder / "season.lpk"
    replays = [("2026/2026-03-15_bahrain_race.rpl", bahrain),
               ("2026/2026-03-22_jeddah_race.rpl", jeddah, 1_742_000_000_000_000_007, 0o600)]
    assert lpk.pack(archive, replays, extend=True) == "created"
    with lpk.open(archive) as opened:
        assert opened.block == "current"
        first, second = opened.entries
        assert (first.long_name, first.mode, first.mtime_ns) == (
            "2026/2026-03-15_bahrain_race.rpl", 0o640, 1_741_000_000_123_456_789)
        assert (second.long_name, second.mode, second.mtime_ns) == (
            "2026/2026-03-22_jeddah_race.rpl", 0o600, 1_742_000_000_000_000_007)
        assert first.mtime.isoformat() == "2025-03-03T11:06:40.123456+00:00"
        assert first.name != second.name and "~" in first.name
        assert first.has_checksums and first.raw_hash is not None
        assert opened.read("2026/2026-03-22_jeddah_race.rpl") == jeddah
        assert opened.read(first.name) == bahrain.read_bytes()
        opened.test()
        opened.check_packed(0)
        out = tools.folder / "out"
        out.mkdir()
        placed = opened.extract_all(out, long_names=True)
        assert sorted(os.path.relpath(path, out) for path in placed) == sorted(
            name for name, *_ in replays)
        restored = out / "2026" / "2026-03-15_bahrain_race.rpl"
        assert restored.read_bytes() == bahrain.read_bytes()
        assert restored.stat().st_mtime_ns == 1_741_000_000_123_456_789
        umask = os.umask(0)
        os.umask(umask)
        assert restored.stat().st_mode & 0o7777 == 0o640 & ~umask
    # lappak's listing shows the short names, one of each.
    assert sorted(row[0] for row in tools.listing(archive)) == sorted([first.name, second.name])


def test_a_classic_archive_has_no_block_until_upgraded(season):
    archive, replays = season
    with lpk.open(archive) as opened:
        assert opened.block == "none"
        entry = opened[0]
        assert (entry.long_name, entry.mtime, entry.mode) == ("first.rpl", None, None)
        assert not entry.has_checksums and entry.raw_hash is None
    assert lpk.upgrade(archive) == "replaced"
    with lpk.open(archive) as opened:
        assert opened.block == "current"
        assert all(entry.has_checksums for entry in opened)
        assert [opened.read(n) for n in range(3)] == [path.read_bytes() for path in replays]


def test_a_flipped_bit_of_packed_data_fails_its_checksum(tools):
    replay = tools.replay("race.rpl", 5, 120)
    archive = lpk.pack_bytes(None, [replay], extend=True)
    with lpk.open(archive) as opened:
        entry = opened[0]
    damaged = bytearray(archive)
    damaged[entry.data_offset + entry.packed_size // 2] ^= 0x10
    with lpk.open(bytes(damaged)) as opened:
        assert opened.block == "current"
        with pytest.raises(lpk.Error) as failure:
            opened.check_packed(0)
        assert failure.value.code == lpk.ErrorCode.CHECKSUM
        with pytest.raises(lpk.Error):
            opened.read(0)
