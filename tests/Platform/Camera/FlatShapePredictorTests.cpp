#include <gtest/gtest.h>

#include "Platform/Camera/DlibFaceAnalyser.hpp"
#include "Platform/Camera/FlatShapePredictor.hpp"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace veltrin {
namespace {

const std::filesystem::path kTestData(VELTRIN_TESTDATA_DIR);

// The labelled face boxes of both photograph sets (x0, y0, x1, y1 in columns 4 to 7).
std::vector<std::pair<std::filesystem::path, dlib::rectangle>> labelledFaces() {
    std::vector<std::pair<std::filesystem::path, dlib::rectangle>> faces;
    for (const char* folder : {"head-pose", "head-pose-wide"}) {
        std::ifstream in(kTestData / folder / "labels.csv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::stringstream fields(line);
            std::vector<std::string> row;
            for (std::string field; std::getline(fields, field, ',');) row.push_back(field);
            const auto at = [&](int i) { return std::lround(std::stod(row[static_cast<std::size_t>(4 + i)])); };
            faces.emplace_back(kTestData / folder / row[0], dlib::rectangle(at(0), at(1), at(2), at(3)));
        }
    }
    return faces;
}

TEST(FlatShapePredictor, GivesDlibsLandmarksToTheBitOnEveryLabelledFace) {
    std::ifstream dlibIn(std::string(FaceLandmarkModel::defaultPath), std::ios::binary);
    std::ifstream flatIn(std::string(FaceLandmarkModel::defaultPath), std::ios::binary);
    ASSERT_TRUE(dlibIn && flatIn) << "dlib's landmark model is missing: " << FaceLandmarkModel::defaultPath;
    dlib::shape_predictor reference;
    dlib::deserialize(reference, dlibIn);
    FlatShapePredictor flat;
    flat.read(flatIn);
    ASSERT_EQ(flat.numParts(), reference.num_parts());

    const auto faces = labelledFaces();
    ASSERT_EQ(faces.size(), 68u);
    for (const auto& [file, box] : faces) {
        const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(grey.empty()) << file;
        const dlib::cv_image<unsigned char> image(grey);
        // The labelled box, and one shifted half off the picture, where pixels outside read 0.
        for (const dlib::rectangle& where : {box, dlib::translate_rect(box, -static_cast<long>(box.width()) / 2, -static_cast<long>(box.height()) / 2)}) {
            const dlib::full_object_detection expected = reference(image, where);
            const dlib::full_object_detection got = flat(image, where);
            ASSERT_EQ(got.num_parts(), expected.num_parts());
            for (unsigned long i = 0; i < got.num_parts(); ++i) {
                ASSERT_EQ(got.part(i), expected.part(i)) << file << " landmark " << i;
            }
        }
    }
}

TEST(FlatShapePredictor, RefusesStreamsThatHoldNoWholeModel) {
    std::ifstream in(std::string(FaceLandmarkModel::defaultPath), std::ios::binary);
    ASSERT_TRUE(in);
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    for (const std::string& bytes : {std::string(), std::string("\x02", 1), head}) {
        std::istringstream stream(bytes);
        FlatShapePredictor predictor;
        EXPECT_THROW(predictor.read(stream), dlib::serialization_error) << bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace veltrin
