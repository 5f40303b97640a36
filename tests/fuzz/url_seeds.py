"""Writes each input of the URL differential corpus as one seed file for url_fuzz.

usage: python3 tests/fuzz/url_seeds.py DIR
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from test_url_engine import load_corpus  # noqa: E402


def main(folder):
    os.makedirs(folder, exist_ok=True)
    inputs = {case[0].encode("utf-8") for case in load_corpus()}
    for data in inputs:
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as seed:
            seed.write(data)
    print(f"{len(inputs)} seeds in {folder}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(sys.argv[1])
