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


# --- Prediction models ---------------------------------------------------------

def graph(name, nodes, inputs, outputs, initializers=()):
    save(helper.make_graph(nodes, name, inputs, outputs, initializer=list(initializers)), name + ".onnx")


def prediction_models():
    F, H, BF, I64 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.BFLOAT16, TensorProto.INT64
    nchw = ["N", "C", "H", "W"]
    node = helper.make_node
    # Two named inputs added together.
    graph("two_inputs", [node("Add", ["a", "b"], ["sum"])], [tensor("a", F, nchw), tensor("b", F, nchw)],
          [tensor("sum", F, nchw)])
    # Two outputs: the input and its negation.
    graph("two_outputs", [node("Identity", ["input"], ["same"]), node("Neg", ["input"], ["negated"])],
          [tensor("input", F, nchw)], [tensor("same", F, nchw), tensor("negated", F, nchw)])
    # A volume batch: (N, C, D, H, W).
    identity("identity_float_5d", F, ["N", "C", "D", "H", "W"])
    # Half and bfloat16 inputs, widened to float by the network.
    graph("half_input", [node("Cast", ["input"], ["output"], to=F)], [tensor("input", H, nchw)],
          [tensor("output", F, nchw)])
    graph("bfloat16_input", [node("Cast", ["input"], ["output"], to=F)], [tensor("input", BF, nchw)],
          [tensor("output", F, nchw)])
    # A 64-bit integer output.
    graph("int64_output", [node("Cast", ["input"], ["output"], to=I64)], [tensor("input", F, nchw)],
          [tensor("output", I64, nchw)])
    # A 64-bit integer input, which images cannot feed.
    identity("int64_input", I64, nchw)
    # An output with a batch of 0.
    graph("empty_batch", [node("Slice", ["input", "zero", "zero", "axis0"], ["output"])], [tensor("input", F, nchw)],
          [tensor("output", F, nchw)],
          [numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
           numpy_helper.from_array(np.array([0], dtype=np.int64), "axis0")])
    # A second output of one dimension, which has no image form.
    graph("flat_second_output",
          [node("Identity", ["input"], ["first"]), node("Reshape", ["input", "flat_shape"], ["flat"])],
          [tensor("input", F, nchw)], [tensor("first", F, nchw), tensor("flat", F, ["L"])],
          [numpy_helper.from_array(np.array([-1], dtype=np.int64), "flat_shape")])
    # A fixed input shape the runtime checks at run time.
    identity("fixed_shape", F, [1, 3, 2, 2])
    # Twice the input's batch.
    graph("double_batch", [node("Concat", ["input", "input"], ["output"], axis=0)], [tensor("input", F, nchw)],
          [tensor("output", F, nchw)])
    # A sequence on either side, which has no tensor form.
    seq = helper.make_tensor_sequence_value_info
    graph("sequence_input", [node("SequenceAt", ["input", "index"], ["output"])], [seq("input", F, nchw)],
          [tensor("output", F, nchw)], [numpy_helper.from_array(np.array(0, dtype=np.int64), "index")])
    graph("sequence_output", [node("SequenceConstruct", ["input"], ["output"])], [tensor("input", F, nchw)],
          [seq("output", F, nchw)])
    # No input at all.
    graph("no_inputs", [node("Constant", [], ["output"], value=numpy_helper.from_array(
        np.ones((1, 1, 1, 1), dtype=np.float32), "value"))], [], [tensor("output", F, [1, 1, 1, 1])])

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
    prediction_models()
    engine_models()


if __name__ == "__main__":
    main()
