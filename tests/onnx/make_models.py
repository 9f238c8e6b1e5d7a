"""Writes the ONNX algorithm's test models into the folder given, with
weights chosen so that the test knows what each must answer:

spots.onnx      a dark-spot map: relu(0.3 - mean of the 3x3 neighbourhood) of
                a grey input of any size scaled to 0..1, so the web (0.41 and
                brighter) gives 0 and the inside of a dark spot about 0.2
spotclass.onnx  the same map's highest value m, classified: logits
                (0, 40 m - 2), NG for any dark spot
tint.onnx       a 3x32x32 input's channel means c, classified: logits
                (0, 5 - 10 c[0]), so only the first channel decides
unsupported.onnx a model OpenCV 4.6 cannot load (an operator it lacks)
smallconv.onnx  for the benchmark: two 3x3 convolutions, 8 channels between,
                a dark-spot map as spots.onnx's, of a grey input of any size
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(graph, folder, name):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def spot_map_nodes(output):
    weights = numpy_helper.from_array(np.full((1, 1, 3, 3), -1 / 9, np.float32), "mean_weights")
    bias = numpy_helper.from_array(np.array([0.3], np.float32), "mean_bias")
    # mirrored at the edges: zeros there would read as dark
    pads = numpy_helper.from_array(np.array([0, 0, 1, 1, 0, 0, 1, 1], np.int64), "edge_pads")
    nodes = [helper.make_node("Pad", ["image", "edge_pads"], ["padded"], mode="reflect"),
             helper.make_node("Conv", ["padded", "mean_weights", "mean_bias"], ["darkness"], kernel_shape=[3, 3]),
             helper.make_node("Relu", ["darkness"], [output])]
    return nodes, [weights, bias, pads]


def classifier_nodes(features, width, weights, bias):
    tensors = [numpy_helper.from_array(np.array(weights, np.float32).reshape(2, width), "class_weights"),
               numpy_helper.from_array(np.array(bias, np.float32), "class_bias")]
    nodes = [helper.make_node("Flatten", [features], ["flat"]),
             helper.make_node("Gemm", ["flat", "class_weights", "class_bias"], ["logits"], transB=1)]
    return nodes, tensors


def main(folder):
    grey = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1, "height", "width"])

    nodes, tensors = spot_map_nodes("map")
    out = helper.make_tensor_value_info("map", TensorProto.FLOAT, [1, 1, "height", "width"])
    save(helper.make_graph(nodes, "spots", [grey], [out], tensors), folder, "spots.onnx")

    nodes, tensors = spot_map_nodes("map")
    nodes.append(helper.make_node("GlobalMaxPool", ["map"], ["peak"]))
    more, weights = classifier_nodes("peak", 1, [[0], [40]], [0, -2])
    out = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 2])
    save(helper.make_graph(nodes + more, "spotclass", [grey], [out], tensors + weights), folder, "spotclass.onnx")

    colour = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 32, 32])
    nodes = [helper.make_node("GlobalAveragePool", ["image"], ["means"])]
    more, weights = classifier_nodes("means", 3, [[0, 0, 0], [-10, 0, 0]], [0, 5])
    save(helper.make_graph(nodes + more, "tint", [colour], [out], weights), folder, "tint.onnx")

    flat = helper.make_tensor_value_info("flat", TensorProto.FLOAT, ["count"])
    nodes = [helper.make_node("Unique", ["image"], ["flat"], sorted=1)]
    model = helper.make_model(helper.make_graph(nodes, "unsupported", [grey], [flat]),
                              opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.save(model, os.path.join(folder, "unsupported.onnx"))

    tensors = [numpy_helper.from_array(np.array([0, 0, 1, 1, 0, 0, 1, 1], np.int64), "edge_pads"),
               numpy_helper.from_array(np.full((8, 1, 3, 3), -1 / 9, np.float32), "w1"),
               numpy_helper.from_array(0.3 + 0.005 * np.arange(8, dtype=np.float32), "b1"),
               numpy_helper.from_array(np.full((1, 8, 3, 3), 1 / 72, np.float32), "w2"),
               numpy_helper.from_array(np.array([-0.0175], np.float32), "b2")]
    nodes = [helper.make_node("Pad", ["image", "edge_pads"], ["p1"], mode="reflect"),
             helper.make_node("Conv", ["p1", "w1", "b1"], ["c1"], kernel_shape=[3, 3]),
             helper.make_node("Relu", ["c1"], ["r1"]),
             helper.make_node("Pad", ["r1", "edge_pads"], ["p2"], mode="reflect"),
             helper.make_node("Conv", ["p2", "w2", "b2"], ["c2"], kernel_shape=[3, 3]),
             helper.make_node("Relu", ["c2"], ["map"])]
    out = helper.make_tensor_value_info("map", TensorProto.FLOAT, [1, 1, "height", "width"])
    save(helper.make_graph(nodes, "smallconv", [grey], [out], tensors), folder, "smallconv.onnx")


if __name__ == "__main__":
    main(sys.argv[1])
