#include "Platform/Camera/FlatShapePredictor.hpp"

#include <algorithm>
#include <cstdint>

namespace veltrin {

namespace {

// Leaves fetched ahead of the one being summed: enough misses in flight to cover the
// memory's latency, few enough to stay in the first-level cache.
constexpr std::size_t kTreesAhead = 8;
constexpr std::size_t kCacheLine = 64;

void fetchAhead(const float* leaf, std::size_t floats) {
    const auto* bytes = reinterpret_cast<const char*>(leaf);
    for (std::size_t offset = 0; offset < floats * sizeof(float); offset += kCacheLine) {
        __builtin_prefetch(bytes + offset);
    }
}

}  // namespace

void FlatShapePredictor::read(std::istream& in) {
    int version = 0;
    dlib::deserialize(version, in);
    if (version != 1) throw dlib::serialization_error("not a shape predictor of version 1");
    dlib::matrix<float, 0, 1> initialShape;
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    dlib::deserialize(initialShape, in);
    dlib::deserialize(forests, in);
    dlib::deserialize(anchors, in);
    dlib::deserialize(deltas, in);

    const auto size = static_cast<std::size_t>(initialShape.size());
    if (size == 0 || size % 2 != 0 || anchors.size() != forests.size() || deltas.size() != forests.size()) {
        throw dlib::serialization_error("inconsistent shape predictor");
    }
    std::vector<Cascade> cascades;
    for (std::size_t c = 0; c < forests.size(); ++c) {
        Cascade cascade;
        cascade.anchors = std::move(anchors[c]);
        cascade.deltas = std::move(deltas[c]);
        if (cascade.anchors.size() != cascade.deltas.size() ||
            std::ranges::any_of(cascade.anchors, [&](unsigned long anchor) { return anchor >= size / 2; })) {
            throw dlib::serialization_error("inconsistent shape predictor");
        }
        auto& trees = forests[c];
        cascade.trees = trees.size();
        if (!trees.empty()) {
            cascade.splitsPerTree = trees.front().splits.size();
            cascade.leavesPerTree = trees.front().leaf_values.size();
        }
        // dlib's evaluation needs full trees: a leaf for each way down.
        if (cascade.leavesPerTree != cascade.splitsPerTree + 1 && !trees.empty()) {
            throw dlib::serialization_error("inconsistent shape predictor");
        }
        cascade.splits.reserve(cascade.trees * cascade.splitsPerTree);
        cascade.leaves.reserve(cascade.trees * cascade.leavesPerTree * size);
        for (auto& tree : trees) {
            if (tree.splits.size() != cascade.splitsPerTree || tree.leaf_values.size() != cascade.leavesPerTree) {
                throw dlib::serialization_error("inconsistent shape predictor");
            }
            for (const auto& split : tree.splits) {
                if (split.idx1 >= cascade.deltas.size() || split.idx2 >= cascade.deltas.size()) {
                    throw dlib::serialization_error("inconsistent shape predictor");
                }
                cascade.splits.push_back(split);
            }
            for (const auto& leaf : tree.leaf_values) {
                if (static_cast<std::size_t>(leaf.size()) != size) throw dlib::serialization_error("inconsistent shape predictor");
                cascade.leaves.insert(cascade.leaves.end(), leaf.begin(), leaf.end());
            }
            tree = {};  // the nested form is freed as the flat one grows
        }
        cascades.push_back(std::move(cascade));
    }
    initialShape_ = std::move(initialShape);
    cascades_ = std::move(cascades);
}

dlib::full_object_detection FlatShapePredictor::operator()(const dlib::cv_image<unsigned char>& image,
                                                           const dlib::rectangle& box) const {
    dlib::matrix<float, 0, 1> shape = initialShape_;
    const auto size = static_cast<std::size_t>(shape.size());
    std::vector<float> pixels;
    std::vector<std::uint32_t> picked;
    for (const Cascade& cascade : cascades_) {
        dlib::impl::extract_feature_pixel_values(image, box, shape, initialShape_, cascade.anchors, cascade.deltas,
                                                 pixels);
        picked.resize(cascade.trees);
        for (std::size_t t = 0; t < cascade.trees; ++t) {
            const dlib::impl::split_feature* splits = cascade.splits.data() + t * cascade.splitsPerTree;
            std::size_t node = 0;
            while (node < cascade.splitsPerTree) {
                const auto& split = splits[node];
                node = pixels[split.idx1] - pixels[split.idx2] > split.thresh ? 2 * node + 1 : 2 * node + 2;
            }
            picked[t] = static_cast<std::uint32_t>(node - cascade.splitsPerTree);
        }
        const auto leaf = [&](std::size_t t) {
            return cascade.leaves.data() + (t * cascade.leavesPerTree + picked[t]) * size;
        };
        for (std::size_t t = 0; t < std::min(kTreesAhead, cascade.trees); ++t) fetchAhead(leaf(t), size);
        float* sum = &shape(0);
        for (std::size_t t = 0; t < cascade.trees; ++t) {
            if (t + kTreesAhead < cascade.trees) fetchAhead(leaf(t + kTreesAhead), size);
            const float* values = leaf(t);
            for (std::size_t k = 0; k < size; ++k) sum[k] += values[k];
        }
    }
    const dlib::point_transform_affine toImage = dlib::impl::unnormalizing_tform(box);
    std::vector<dlib::point> parts(size / 2);
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = toImage(dlib::impl::location(shape, static_cast<unsigned long>(i)));
    return dlib::full_object_detection(box, parts);
}

}  // namespace veltrin
