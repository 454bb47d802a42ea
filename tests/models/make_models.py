#!/usr/bin/python3
"""Writes the small ONNX models the tests run. Run with Debian's python3 (python3-onnx):

    /usr/bin/python3 tests/models/make_models.py

The generated files are committed, so building and testing need no Python.
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
OPSET = 17


def save(graph, name, opset=OPSET):
    model = helper.make_model(graph, producer_name="quillmere-tests",
                              opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(HERE, name))


def tensor(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def identity(name, elem, shape, in_name="input", out_name="output"):
    node = helper.make_node("Identity", [in_name], [out_name])
    save(helper.make_graph([node], name, [tensor(in_name, elem, shape)], [tensor(out_name, elem, shape)]),
         name + ".onnx")


def main():
    # Float identity over any 4-D batch: (N, C, H, W).
    identity("identity_float", TensorProto.FLOAT, ["N", "C", "H", "W"])


if __name__ == "__main__":
    main()
