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


# --- Engine: model loading -------------------------------------------------

def engine_models():
    # A second valid model, so a reload can name a different file.
    node = helper.make_node("Neg", ["input"], ["output"])
    shape = ["N", "C", "H", "W"]
    save(helper.make_graph([node], "engine_negate", [tensor("input", TensorProto.FLOAT, shape)],
                           [tensor("output", TensorProto.FLOAT, shape)]), "engine_negate.onnx")

    # Well-formed, but its operator exists in no opset: the runtime refuses the
    # session. Written unchecked, since the checker refuses it too.
    node = helper.make_node("QuillmereNoSuchOperator", ["input"], ["output"])
    graph = helper.make_graph([node], "engine_unknown_operator", [tensor("input", TensorProto.FLOAT, shape)],
                              [tensor("output", TensorProto.FLOAT, shape)])
    model = helper.make_model(graph, producer_name="quillmere-tests",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.save(model, os.path.join(HERE, "engine_unknown_operator.onnx"))


def main():
    # Float identity over any 4-D batch: (N, C, H, W).
    identity("identity_float", TensorProto.FLOAT, ["N", "C", "H", "W"])
    engine_models()


if __name__ == "__main__":
    main()
