"""repack: the unchanged image, parsed and written from its structure, comes back byte for byte."""

import os
import tempfile
import unittest

from tests import support


class RepackReproducesTheImage(unittest.TestCase):
    def test_both_ovmf_builds_come_back_byte_for_byte(self):
        for path in (support.SECBOOT, support.PLAIN):
            with self.subTest(image=os.path.basename(path)):
                original = support.require(path)
                with tempfile.TemporaryDirectory() as folder:
                    output = os.path.join(folder, "out.fd")
                    status, _, err = support.run("repack", path, output)
                    self.assertEqual((status, err), (0, ""))
                    with open(output, "rb") as stream:
                        written = stream.read()
                # A mismatch at the first differing offset says more than two 3.5 MB blobs.
                first = next((i for i, (a, b) in enumerate(zip(original, written)) if a != b), None)
                self.assertEqual((len(written), first), (len(original), None))


if __name__ == "__main__":
    unittest.main()
