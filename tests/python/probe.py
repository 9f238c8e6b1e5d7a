"""What the Python algorithm's test runs: the camera key chooses the case."""
import numpy as np

import defects


def inspect(image, meta):
    camera = meta["camera"]
    if camera == "divide":
        return {"ratio": 1 / 0}
    if camera == "value":
        raise ValueError("bad image %d" % meta["number"])
    if camera == "list":
        return [1, 2]
    if camera == "object":
        return {"thing": object()}
    if camera in ("probe", "writable"):
        try:
            image[0, 0] = 1
            wrote = True
        except ValueError:
            wrote = False
        return {"shape": list(image.shape), "dtype": str(image.dtype), "address": image.ctypes.data,
                "strides": list(image.strides), "writable": bool(image.flags.writeable), "wrote": wrote,
                "first": image[0, 0].tolist(), "last": image[-1, -1].tolist(),
                "meta": {key: meta[key] for key in ("camera", "number", "format", "timestamp_ms", "tag", "settings")},
                "frame": meta["frame"], "int64": np.int64(7), "uint16s": np.arange(3, dtype=np.uint16),
                "nested": {"tuple": (1.5, None, True), "big": 2 ** 40}}
    return defects.inspect(image, meta)
