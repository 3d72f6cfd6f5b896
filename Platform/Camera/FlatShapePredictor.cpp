#include "Platform/Camera/FlatShapePredictor.hpp"

#include <algorithm>
#include <cstdint>

namespace veltrin {

namespace {

// Leaves fetched ahead of the one being summed: enough misses in flight to cover the
// memory's latency, few enough to stay in the first-level cache.
constexpr std::size_t kTreesAhead = 8;
constexpr std::size_t kCacheLine = 64;
// The 68-point model has 500 trees of 16 leaves in each cascade.
constexpr unsigned long kMostTreesReserved = 10000;
constexpr unsigned long kMostLeavesReserved = 1024;

void fetchAhead(const float* leaf, std::size_t floats) {
    const auto* bytes = reinterpret_cast<const char*>(leaf);
    for (std::size_t offset = 0; offset < floats * sizeof(float); offset += kCacheLine) {
        __builtin_prefetch(bytes + offset);
    }
}

}  // namespace

void FlatShapePredictor::read(std::istream& in) {
    const auto inconsistent = [] { return dlib::serialization_error("inconsistent shape predictor"); };
    int version = 0;
    dlib::deserialize(version, in);
    if (version != 1) throw dlib::serialization_error("not a shape predictor of version 1");
    dlib::matrix<float, 0, 1> initialShape;
    dlib::deserialize(initialShape, in);
    const auto size = static_cast<std::size_t>(initialShape.size());
    if (size == 0 || size % 2 != 0) throw inconsistent();

    // The forests, read tree by tree straight into the flat arrays: dlib's own form holds each
    // leaf in an allocation of its own, which takes longer to read and to free.
    std::vector<Cascade> cascades;
    std::vector<dlib::impl::split_feature> splits;
    dlib::matrix<float, 0, 1> leaf;
    unsigned long cascadeCount = 0;
    dlib::deserialize(cascadeCount, in);
    for (unsigned long c = 0; c < cascadeCount; ++c) {
        Cascade cascade;
        unsigned long trees = 0;
        dlib::deserialize(trees, in);
        for (unsigned long t = 0; t < trees; ++t) {
            dlib::deserialize(splits, in);
            unsigned long leaves = 0;
            dlib::deserialize(leaves, in);
            if (t == 0) {
                cascade.splitsPerTree = splits.size();
                cascade.leavesPerTree = leaves;
                // A count no model comes near is left to fail where the stream ends.
                if (trees <= kMostTreesReserved && leaves <= kMostLeavesReserved) {
                    cascade.splits.reserve(trees * splits.size());
                    cascade.leaves.reserve(trees * leaves * size);
                }
            }
            // dlib's evaluation needs full trees, all alike: a leaf for each way down.
            if (splits.size() != cascade.splitsPerTree || leaves != cascade.leavesPerTree ||
                leaves != splits.size() + 1) {
                throw inconsistent();
            }
            cascade.splits.insert(cascade.splits.end(), splits.begin(), splits.end());
            for (unsigned long l = 0; l < leaves; ++l) {
                dlib::deserialize(leaf, in);
                if (static_cast<std::size_t>(leaf.size()) != size) throw inconsistent();
                const float* values = &leaf(0);
                cascade.leaves.insert(cascade.leaves.end(), values, values + size);
            }
            ++cascade.trees;
        }
        cascades.push_back(std::move(cascade));
    }
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    dlib::deserialize(anchors, in);
    dlib::deserialize(deltas, in);
    if (anchors.size() != cascades.size() || deltas.size() != cascades.size()) throw inconsistent();
    for (std::size_t c = 0; c < cascades.size(); ++c) {
        Cascade& cascade = cascades[c];
        cascade.anchors = std::move(anchors[c]);
        cascade.deltas = std::move(deltas[c]);
        const std::size_t pixels = cascade.deltas.size();
        if (cascade.anchors.size() != pixels ||
            std::ranges::any_of(cascade.anchors, [&](unsigned long anchor) { return anchor >= size / 2; }) ||
            std::ranges::any_of(cascade.splits, [&](const dlib::impl::split_feature& split) {
                return split.idx1 >= pixels || split.idx2 >= pixels;
            })) {
            throw inconsistent();
        }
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
