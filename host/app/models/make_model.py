#!/usr/bin/python3
"""Writes the model bundled with talvenor-run: a 3x3 box blur of each channel of a
3-channel image (zero padding, same size out). Run with Debian's python3 (python3-onnx);
the generated file is committed."""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))

weights = numpy_helper.from_array(np.full((3, 1, 3, 3), 1.0 / 9.0, dtype=np.float32), "weights")
blur = helper.make_node("Conv", ["image", "weights"], ["smoothed"], group=3, kernel_shape=[3, 3],
                        pads=[1, 1, 1, 1])
graph = helper.make_graph(
    [blur], "blur3x3",
    [helper.make_tensor_value_info("image", TensorProto.FLOAT, ["N", 3, "H", "W"])],
    [helper.make_tensor_value_info("smoothed", TensorProto.FLOAT, ["N", 3, "H", "W"])],
    initializer=[weights])
model = helper.make_model(graph, producer_name="talvenor-run", opset_imports=[helper.make_opsetid("", 17)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, os.path.join(HERE, "blur3x3.onnx"))
