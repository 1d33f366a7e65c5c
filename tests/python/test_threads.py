"""Eight threads reading the same and different packs get what one does."""
from concurrent.futures import ThreadPoolExecutor

import numpy

import ovpcd


def test_eight_threads_read_what_one_reads(packs):
    jobs = [(packs[name], level, depth)
            for name in ("sample", "turn1", "turn2", "cut")
            for level in (0, 2, 3, 4)
            for depth in (8, 16)]
    # The same pack by many threads at once, too.
    jobs += [(packs["sample"], 4, 8)] * 8 + [(packs["turn3"], 3, 16)] * 8
    alone = {job: ovpcd.read(*job) for job in set(jobs)}
    with ovpcd.open(packs["turn1"]) as shared:
        with ThreadPoolExecutor(max_workers=8) as pool:
            together = list(pool.map(lambda job: ovpcd.read(*job), jobs * 2))
            shared_reads = list(pool.map(shared.read, [0, 1, 2, 3, 4] * 4))
    for job, array in zip(jobs * 2, together):
        assert numpy.array_equal(array, alone[job]), job
    for level, array in zip([0, 1, 2, 3, 4] * 4, shared_reads):
        assert numpy.array_equal(array, ovpcd.read(packs["turn1"], level=level))
