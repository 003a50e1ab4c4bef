// Writes the decode fuzzer's seed corpus into the folder given: small JPEGs and PNGs of every kind the viewer reads
// itself or leaves to the library, made with libjpeg and libpng as the decoding tests make theirs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "image_files.hpp"

namespace {

using namespace files;

// Small pictures whose sides are no multiple of a JPEG's blocks, so that partial blocks and MCUs come up.
const cv::Size seedSize{37, 23};
const cv::Size tallSize{9, 30};
// Pictures whose files hold little more than the least data that the header's claim allows.
const cv::Size flatSize{512, 512};

JpegOptions jpegWith(J_COLOR_SPACE space, int sampling) {
    JpegOptions options;
    options.space = space;
    options.horizontalSampling = options.verticalSampling = sampling;
    return options;
}

std::vector<std::pair<std::string, Bytes>> seeds() {
    std::vector<std::pair<std::string, Bytes>> all;
    const auto add = [&](const std::string& name, Bytes bytes) { all.emplace_back(name, std::move(bytes)); };

    const Bytes baseline = jpegOf(seedSize, {});
    add("baseline.jpg", baseline);
    add("444.jpg", jpegOf(seedSize, jpegWith(JCS_YCbCr, 1)));
    JpegOptions s422;
    s422.verticalSampling = 1;
    add("422.jpg", jpegOf(seedSize, s422));
    JpegOptions progressive;
    progressive.progressive = true;
    const Bytes progressiveBytes = jpegOf(seedSize, progressive);
    add("progressive.jpg", progressiveBytes);
    JpegOptions restarts;
    restarts.restartRows = 1;
    add("restarts.jpg", jpegOf(seedSize, restarts));
    add("rgb.jpg", jpegOf(seedSize, jpegWith(JCS_RGB, 1)));
    add("grey.jpg", jpegOf(seedSize, jpegWith(JCS_GRAYSCALE, 1)));
    JpegOptions greyProgressive = jpegWith(JCS_GRAYSCALE, 1);
    greyProgressive.progressive = true;
    add("grey-progressive.jpg", jpegOf(seedSize, greyProgressive));
    add("cmyk.jpg", jpegOf(seedSize, jpegWith(JCS_CMYK, 1)));
    JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    add("arithmetic.jpg", jpegOf(seedSize, arithmetic));
    // Every orientation, on a picture taller than wide so that a turn shows in its size.
    for (std::uint32_t turn = 1; turn <= 8; ++turn) {
        JpegOptions options;
        options.app1 = {exif(orientation, shortType, 1, turn)};
        add("exif-" + std::to_string(turn) + ".jpg", jpegOf(tallSize, options));
    }
    JpegOptions camera;
    camera.app1 = {cameraExif(6)};
    add("camera-exif-6.jpg", jpegOf(tallSize, camera));
    JpegOptions bigEndian;
    bigEndian.app1 = {exif(orientation, shortType, 1, 6, false)};
    add("exif-6-big-endian.jpg", jpegOf(tallSize, bigEndian));
    // XMP data, in an APP1 segment of its own as Exif data comes.
    JpegOptions xmp;
    const char xmpData[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    xmp.app1 = {Bytes(xmpData, xmpData + sizeof xmpData - 1)};
    add("xmp.jpg", jpegOf(seedSize, xmp));
    // A black picture, with Huffman codes of a bit for each of its blocks' DC differences and end of blocks:
    // about twice the bit for each block that a JPEG's data holds at the least.
    JpegOptions flat = jpegWith(JCS_GRAYSCALE, 1);
    flat.optimized = true;
    add("flat.jpg", jpegOf(cv::Mat(flatSize, CV_8UC3, cv::Scalar::all(0)), flat));
    add("truncated.jpg", cut(baseline, baseline.size() * 3 / 4));
    add("truncated-progressive.jpg", cut(progressiveBytes, progressiveBytes.size() * 3 / 4));

    const Bytes rgb = pngOf(seedSize, {});
    add("rgb.png", rgb);
    add("rgba.png", pngOf(seedSize, {PNG_COLOR_TYPE_RGB_ALPHA}));
    add("grey.png", pngOf(seedSize, {PNG_COLOR_TYPE_GRAY}));
    add("grey-alpha.png", pngOf(seedSize, {PNG_COLOR_TYPE_GRAY_ALPHA}));
    add("palette.png", pngOf(seedSize, {PNG_COLOR_TYPE_PALETTE}));
    add("palette-transparency.png", pngOf(seedSize, {PNG_COLOR_TYPE_PALETTE, 8, false, true}));
    add("rgb-transparency.png", pngOf(seedSize, {PNG_COLOR_TYPE_RGB, 8, false, true}));
    add("rgb-16.png", pngOf(seedSize, {PNG_COLOR_TYPE_RGB, 16}));
    add("grey-16.png", pngOf(seedSize, {PNG_COLOR_TYPE_GRAY, 16}));
    add("grey-4.png", pngOf(seedSize, {PNG_COLOR_TYPE_GRAY, 4}));
    add("interlaced.png", pngOf(seedSize, {PNG_COLOR_TYPE_RGB, 8, true}));
    add("interlaced-palette.png", pngOf(seedSize, {PNG_COLOR_TYPE_PALETTE, 8, true}));
    add("gamma.png", pngOf(seedSize, {PNG_COLOR_TYPE_RGB, 8, false, false, true}));
    // A PNG's eXIf chunk holds the TIFF data alone, without the "Exif\0\0" of a JPEG's segment.
    const Bytes app1 = exif(orientation, shortType, 1, 6);
    const Bytes tiff(app1.begin() + 6, app1.end());
    add("exif-before-data.png", pngOf(tallSize, {}, tiff, ExifPlace::beforeData));
    add("exif-after-data.png", pngOf(tallSize, {}, tiff, ExifPlace::afterData));
    // A black picture, all of its rows zero bytes (no filter on them): deflated almost as far as deflate goes.
    add("flat.png", pngOf(cv::Mat(flatSize, CV_8UC3, cv::Scalar::all(0)), {PNG_COLOR_TYPE_GRAY}));
    add("truncated.png", cut(rgb, rgb.size() - 30));
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds()) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
