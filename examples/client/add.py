#!/usr/bin/env python3
"""Adds [1, 2, 3] and [10, 20, 30] through calc/add and prints the sum.

    python3 examples/client/add.py [HOST:PORT]

It needs the message classes that protoc makes from proto/ on the module path, as
docs/components.md shows.
"""

import sys
import urllib.request

from torv.master.VORTANArray_pb2 import VORTAN_Array
from torv.master.VORTANParams_pb2 import VORTAN_Params
from torv.master.VORTANResult_pb2 import VORTAN_Result


def row(values):
    array = VORTAN_Array(type=VORTAN_Array.DOUBLE, dimension=[1, len(values)])
    array.Extensions[VORTAN_Array.qodouble].elements.extend(values)
    return array


def main():
    address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:8080"
    params = VORTAN_Params(nargout=1, rhs=[row([1, 2, 3]), row([10, 20, 30])])
    call = urllib.request.Request(f"http://{address}/calc/add", data=params.SerializeToString())
    # A status other than 200 raises, with the server's text as its reason.
    with urllib.request.urlopen(call) as response:
        result = VORTAN_Result.FromString(response.read())
    if result.HasField("error"):
        sys.exit(f"calc/add failed: {result.error.message}")
    print(list(result.lhs[0].Extensions[VORTAN_Array.qodouble].elements))


if __name__ == "__main__":
    main()
