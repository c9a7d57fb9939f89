"""The built site pack, read back through the real fernpack: one whole-file record per
file of www/, every path under \\www\\, every record verified, and every file exactly the
bytes that fernpack cat returns (so a stale pack, a lost or doubled file, a wrong entry
path or a damaged stream all fail here)."""

import os
import pathlib
import struct
import subprocess
import unittest
import zlib

ROOT = pathlib.Path(os.environ["FERNHOLLOW_SOURCE_DIR"]).resolve()
WWW = ROOT / "www"
FERNPACK = os.environ["FERNPACK"]
PACK = pathlib.Path(os.environ["FERNHOLLOW_SITE_PACK"])


def fernpack(*args):
    return subprocess.run([FERNPACK, *args], capture_output=True, check=False)


def entry_path(file):
    return "\\www\\" + str(file.relative_to(WWW)).replace("/", "\\")


class SitePack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        listing = fernpack("list", str(PACK))
        assert listing.returncode == 0, listing.stderr.decode()
        cls.records = []
        for line in listing.stdout.decode().splitlines():
            index, part, size, stream, crc, path = line.split("\t")
            cls.records.append({"index": int(index), "part": int(part), "size": int(size),
                                "stream": int(stream), "crc": crc, "path": path})
        cls.files = sorted(p for p in WWW.rglob("*") if p.is_file())

    def test_one_whole_file_record_per_site_file(self):
        self.assertEqual(len(self.records), 57)
        self.assertEqual([r["index"] for r in self.records], list(range(57)))
        self.assertEqual({r["part"] for r in self.records}, {0})
        for r in self.records:
            self.assertTrue(r["path"].startswith("\\www\\"), r["path"])
            self.assertNotIn("/", r["path"])
        self.assertEqual(sorted(r["path"] for r in self.records), sorted(map(entry_path, self.files)))

    def test_sizes_and_crcs_are_those_of_the_files(self):
        by_path = {r["path"]: r for r in self.records}
        for file in self.files:
            data = file.read_bytes()
            r = by_path[entry_path(file)]
            with self.subTest(path=r["path"]):
                self.assertEqual(r["size"], len(data))
                self.assertEqual(r["crc"], "%08x" % zlib.crc32(data))

    def test_streams_fill_the_pack_between_header_and_index(self):
        raw = PACK.read_bytes()
        index_offset, count, index_size = struct.unpack_from("<QII", raw)
        self.assertEqual(count, 57)
        self.assertEqual(index_offset + index_size, len(raw))
        self.assertEqual(16 + sum(r["stream"] for r in self.records), index_offset)
        # Each stream is a zlib stream of its file whose header says "maximum compression"
        # (the level field zlib writes for levels 7 to 9), lying where the records say.
        offset = 16
        by_path = {entry_path(f): f for f in self.files}
        for r in self.records:
            stream = raw[offset:offset + r["stream"]]
            offset += r["stream"]
            with self.subTest(path=r["path"]):
                self.assertEqual(stream[0], 0x78)
                self.assertEqual(stream[1] >> 6, 3)
                self.assertEqual(zlib.decompress(stream), by_path[r["path"]].read_bytes())

    def test_verify_passes(self):
        result = fernpack("verify", str(PACK))
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def test_every_file_is_what_cat_returns(self):
        for file in self.files:
            with self.subTest(path=entry_path(file)):
                result = fernpack("cat", str(PACK), entry_path(file))
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertTrue(result.stdout == file.read_bytes(), "bytes differ")


if __name__ == "__main__":
    unittest.main()
