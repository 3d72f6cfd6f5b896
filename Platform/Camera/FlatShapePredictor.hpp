#pragma once

#include <cstddef>
#include <istream>
#include <vector>

#include <dlib/image_processing/full_object_detection.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>

namespace veltrin {

// dlib's shape predictor (a cascade of regression-tree forests) read from dlib's own model
// file, with its trees laid out flat. Every tree of a cascade picks its leaf first; the
// leaves are then summed while those a few trees ahead are already being fetched. The
// 68-point model's leaves take 60 MB and each face reads one 544-byte leaf per tree, 7500
// in all, at random: fetched one after the other their memory latency is most of a face's
// cost, fetched ahead it overlaps. The sums are dlib's, in dlib's order, so the landmarks
// are dlib's to the bit.
class FlatShapePredictor {
public:
    // Reads a model in dlib's serialisation of dlib::shape_predictor; throws
    // dlib::serialization_error when the stream holds no such model.
    void read(std::istream& in);

    std::size_t numParts() const { return static_cast<std::size_t>(initialShape_.size()) / 2; }

    // The landmarks of the face in `box` of `image`, as dlib::shape_predictor gives them.
    dlib::full_object_detection operator()(const dlib::cv_image<unsigned char>& image,
                                           const dlib::rectangle& box) const;

private:
    struct Cascade {
        std::vector<unsigned long> anchors;
        std::vector<dlib::vector<float, 2>> deltas;
        std::size_t trees = 0;
        std::size_t splitsPerTree = 0;
        std::size_t leavesPerTree = 0;
        std::vector<dlib::impl::split_feature> splits;  // trees × splitsPerTree
        std::vector<float> leaves;                      // trees × leavesPerTree × the shape's size
    };

    dlib::matrix<float, 0, 1> initialShape_;
    std::vector<Cascade> cascades_;
};

}  // namespace veltrin
