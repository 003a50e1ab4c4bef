// The SSIM: the luma against the image library's conversion, the straightforward computation (ssimOf) against cases
// worked out by hand and against the windows summed pixel by pixel, and the sums of the sweep (ssim.hpp) against
// ssimOf of the enlargements themselves, at every threshold, on pictures down to a single pixel.
#include "ssim.hpp"
#include "pictures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "enlarge.hpp"
#include "score.hpp"
#include "variants.hpp"

namespace {

// How close the sweep's SSIM comes to the straightforward one: both in double precision, they differ in the order
// of their sums only. (The scores are written with four decimals, and six in machine output.)
constexpr double sweepTolerance = 1e-9;

// A grey picture, whose luma is its grey: blue, green and red of v each give v.
cv::Mat grey(cv::Size size, int value) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(value)); }

std::vector<float> everyPosition() {
    std::vector<float> thresholds;
    for (int p = 0; p <= 99; ++p) thresholds.push_back(thresholdFromPosition(p));
    return thresholds;
}

TEST(Luma, IsTheLibrarysOfEveryColour) {
    cv::Mat every(4096, 4096, CV_8UC3);
    for (int k = 0; k < 1 << 24; ++k) {
        unsigned char* const pixel = every.data + 3 * static_cast<std::size_t>(k);
        pixel[0] = static_cast<unsigned char>(k);
        pixel[1] = static_cast<unsigned char>(k >> 8);
        pixel[2] = static_cast<unsigned char>(k >> 16);
    }
    cv::Mat luma;
    cv::cvtColor(every, luma, cv::COLOR_BGR2GRAY);
    int wrong = 0;
    for (int k = 0; k < 1 << 24; ++k) {
        const unsigned char* const pixel = every.data + 3 * static_cast<std::size_t>(k);
        if (lumaOf(pixel[0], pixel[1], pixel[2]) != luma.data[k] && ++wrong <= 3)
            ADD_FAILURE() << "blue " << int{pixel[0]} << ", green " << int{pixel[1]} << ", red " << int{pixel[2]}
                          << ": " << int{lumaOf(pixel[0], pixel[1], pixel[2])} << " against " << int{luma.data[k]};
    }
    EXPECT_EQ(wrong, 0);
}

// The Gaussian window's weight at distance d, not normalised.
double unnormalised(int d) { return std::exp(-d * d / (2 * ssimSigma * ssimSigma)); }

// The map at one pixel from its means, variances and covariance.
double mapOf(double mx, double my, double vx, double vy, double cov) {
    return ((2 * mx * my + ssimC1) * (2 * cov + ssimC2)) / ((mx * mx + my * my + ssimC1) * (vx + vy + ssimC2));
}

TEST(SsimOf, IdenticalPicturesGiveOne) {
    for (const cv::Mat& picture : {noise({37, 23}, 1), gradient({64, 9}, 2), grey({3, 2}, 77)})
        EXPECT_EQ(ssimOf(picture, picture), 1.0) << picture.size();
}

// Without variance the map is (2ab + C1) / (a^2 + b^2 + C1) at every pixel.
TEST(SsimOf, FlatPicturesGiveTheClosedForm) {
    struct Case {
        int a, b;
    };
    for (const Case c : {Case{0, 255}, Case{100, 110}, Case{200, 0}, Case{3, 4}}) {
        const double expected = (2.0 * c.a * c.b + ssimC1) / (1.0 * c.a * c.a + 1.0 * c.b * c.b + ssimC1);
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(12, 7)})
            EXPECT_NEAR(ssimOf(grey(size, c.a), grey(size, c.b)), expected, 1e-12) << c.a << " " << c.b << size;
    }
}

// Columns of two greys in turn, the same in every row: the border's reflection keeps each column's parity, so every
// window holds the even offsets' share E of the weights on the column's own grey and the rest, O, on the other. An
// even column of a, b, a, b ... then has mean E a + O b, variance E O (a - b)^2, and covariance E O (a - b)(c - d)
// with c, d, c, d ...; an odd column the same with E and O swapped.
TEST(SsimOf, ColumnsInTurnGiveTheirClosedForm) {
    double sum = unnormalised(0), even = unnormalised(0);
    for (int d = 1; d <= ssimRadius; ++d) {
        sum += 2 * unnormalised(d);
        if (d % 2 == 0) even += 2 * unnormalised(d);
    }
    const double e = even / sum, o = 1 - e;
    struct Case {
        int a, b, c, d;
        cv::Size size;
    };
    const Case cases[] = {
        {0, 255, 255, 0, {8, 1}}, {40, 200, 50, 190, {12, 3}},  {90, 91, 10, 250, {2, 5}},
        {250, 5, 250, 5, {7, 2}}, {128, 64, 128, 128, {19, 4}},
    };
    for (const Case& k : cases) {
        cv::Mat x(k.size, CV_8UC3), y(k.size, CV_8UC3);
        for (int col = 0; col < k.size.width; ++col) {
            x.col(col).setTo(cv::Scalar::all(col % 2 == 0 ? k.a : k.b));
            y.col(col).setTo(cv::Scalar::all(col % 2 == 0 ? k.c : k.d));
        }
        const double vx = e * o * (k.a - k.b) * (k.a - k.b), vy = e * o * (k.c - k.d) * (k.c - k.d);
        const double cov = e * o * (k.a - k.b) * (k.c - k.d);
        const double atEven = mapOf(e * k.a + o * k.b, e * k.c + o * k.d, vx, vy, cov);
        const double atOdd = mapOf(o * k.a + e * k.b, o * k.c + e * k.d, vx, vy, cov);
        const int evens = (k.size.width + 1) / 2, odds = k.size.width / 2;
        const double expected = (evens * atEven + odds * atOdd) / k.size.width;
        EXPECT_NEAR(ssimOf(x, y), expected, 1e-12) << k.a << " " << k.b << " " << k.c << " " << k.d << k.size;
    }
}

// The straightforward SSIM summed window by window: for every pixel, the 11 x 11 window's weights, the positions
// reflected at the edges as often as it takes, the means first and then the second moments about them.
double ssimByWindows(const cv::Mat& first, const cv::Mat& second) {
    cv::Mat x, y;
    cv::cvtColor(first, x, cv::COLOR_BGR2GRAY);
    cv::cvtColor(second, y, cv::COLOR_BGR2GRAY);
    double weight[2 * ssimRadius + 1], total = 0;
    for (int d = -ssimRadius; d <= ssimRadius; ++d) total += weight[d + ssimRadius] = unnormalised(d);
    for (double& w : weight) w /= total;
    const auto reflected = [](int p, int length) {
        while (length > 1 && (p < 0 || p >= length)) p = p < 0 ? -p : 2 * (length - 1) - p;
        return length > 1 ? p : 0;
    };
    double sum = 0;
    for (int r = 0; r < x.rows; ++r) {
        for (int c = 0; c < x.cols; ++c) {
            const auto overWindow = [&](auto term) {
                double s = 0;
                for (int dy = -ssimRadius; dy <= ssimRadius; ++dy) {
                    for (int dx = -ssimRadius; dx <= ssimRadius; ++dx) {
                        const int rr = reflected(r + dy, x.rows), cc = reflected(c + dx, x.cols);
                        s += weight[dy + ssimRadius] * weight[dx + ssimRadius] *
                             term(static_cast<double>(x.at<uchar>(rr, cc)), static_cast<double>(y.at<uchar>(rr, cc)));
                    }
                }
                return s;
            };
            const double mx = overWindow([](double a, double) { return a; });
            const double my = overWindow([](double, double b) { return b; });
            const double vx = overWindow([&](double a, double) { return (a - mx) * (a - mx); });
            const double vy = overWindow([&](double, double b) { return (b - my) * (b - my); });
            const double cov = overWindow([&](double a, double b) { return (a - mx) * (b - my); });
            sum += mapOf(mx, my, vx, vy, cov);
        }
    }
    return sum / x.total();
}

TEST(SsimOf, IsTheMeanOfTheMapOverEveryWindow) {
    for (const cv::Size size :
         {cv::Size(1, 1), cv::Size(1, 9), cv::Size(5, 4), cv::Size(11, 11), cv::Size(13, 2), cv::Size(29, 17)}) {
        const cv::Mat first = gradient(size, size.width), second = noise(size, size.height);
        cv::Mat near;
        cv::addWeighted(first, 0.8, second, 0.2, 0, near);
        EXPECT_NEAR(ssimOf(first, second), ssimByWindows(first, second), 1e-12) << size;
        EXPECT_NEAR(ssimOf(first, near), ssimByWindows(first, near), 1e-12) << size;
    }
}

// addSsimSum over rows [0, height) in `bands` bands, divided by the pixels.
double ssimInBands(variants::Isa isa, const cv::Mat& first, const cv::Mat& second, int bands) {
    double sum = 0;
    for (int b = 0; b < bands; ++b) {
        EXPECT_TRUE(variants::addSsimSum(isa, &sum, first.data, first.step, second.data, second.step, first.cols,
                                         first.rows, first.rows * b / bands, first.rows * (b + 1) / bands));
    }
    return sum / first.total();
}

// A picture a little blurred and with a little noise added: a second picture close to the first, as a round trip's.
cv::Mat blurredAndNoisy(const cv::Mat& first) {
    cv::Mat second;
    cv::GaussianBlur(first, second, {3, 3}, 0.8);
    second += noise(first.size(), first.rows) / 16;
    return second;
}

// Sizes whose windows reflect at every edge (below 11 pixels, a single pixel), that end inside and outside a tile of
// columns and a vector, and a picture's.
const cv::Size pictureSizes[] = {{1, 1},  {4, 1},    {1, 6},    {8, 6},    {10, 15},  {12, 11},
                                 {31, 7}, {128, 20}, {129, 13}, {300, 45}, {448, 300}};

TEST(AddSsimSum, IsTheSsimOfTwoPictures) {
    for (const cv::Size size : pictureSizes) {
        const cv::Mat first = gradient(size, size.width + 1);
        const cv::Mat second = blurredAndNoisy(first);
        const double expected = ssimOf(first, second);
        for (const int bands : {1, 3, 7}) {
            if (bands > size.height) continue;
            EXPECT_NEAR(ssimInBands(variants::Isa::portable, first, second, bands), expected, sweepTolerance)
                << size << " in " << bands << " bands";
        }
    }
}

// The round trips the sweep scores: photos cut, reduced with area averaging and enlarged back at each threshold;
// the enlargements themselves made with enlargeColour.
struct Trip {
    cv::Mat region;
    cv::Size source;
    std::array<cv::Mat, 3> planes;
};

Trip tripOf(const cv::Mat& photo) {
    const RoundTrip trip = prepareRoundTrip(photo, 1);
    return {trip.region.clone(), trip.reduced, trip.reducedPlanes};
}

// The sums of every threshold through one version in `bands` bands, as SSIMs.
std::vector<double> sweptSsim(variants::Isa isa, const Trip& trip, const std::vector<float>& thresholds, int bands) {
    const unsigned char* const sources[3] = {trip.planes[0].data, trip.planes[1].data, trip.planes[2].data};
    const cv::Size target = trip.region.size();
    std::vector<double> sums(thresholds.size(), 0.0);
    for (int b = 0; b < bands; ++b) {
        EXPECT_TRUE(variants::addSsimSums(isa, sums.data(), trip.region.data, trip.region.step, sources,
                                          trip.source.width, trip.source.height, target.width, target.height,
                                          thresholds.data(), static_cast<int>(thresholds.size()),
                                          target.height * b / bands, target.height * (b + 1) / bands));
    }
    for (double& sum : sums) sum /= static_cast<double>(target.area());
    return sums;
}

// Every threshold's SSIM is ssimOf the enlargement at that threshold, on photos of every kind, whose round trips
// run from 4 x 1 (a source of 1 x 1) up; one band, and bands down to a single row.
TEST(AddSsimSums, AreTheSsimOfEachEnlargement) {
    struct Case {
        std::string name;
        cv::Mat photo;
    };
    const Case cases[] = {
        {"noise 4x1", noise({4, 1}, 3)},
        {"noise 4x4", noise({4, 4}, 4)},
        {"gradient 9x7", gradient({9, 7}, 5)},
        {"noise 16x16", noise({16, 16}, 6)},
        {"gradient 17x30", gradient({17, 30}, 7)},
        {"gradient 48x33", gradient({48, 33}, 8)},
        {"gradient 200x140", gradient({200, 140}, 9)},
        {"noise 451x30", noise({451, 30}, 10)},
    };
    const std::vector<float> thresholds = everyPosition();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Trip trip = tripOf(c.photo);
        ASSERT_FALSE(trip.region.empty());
        std::vector<double> expected;
        for (const float threshold : thresholds)
            expected.push_back(
                ssimOf(trip.region, enlargeColour(trip.planes, trip.source, trip.region.size(), threshold)));
        for (const int bands : {1, 2, 5, trip.region.rows}) {
            const std::vector<double> swept = sweptSsim(variants::Isa::portable, trip, thresholds, bands);
            for (std::size_t k = 0; k < thresholds.size(); ++k)
                ASSERT_NEAR(swept[k], expected[k], sweepTolerance) << "position " << k << ", " << bands << " bands";
        }
    }
}

// Thresholds in any order, repeated, or outside the slider's range give each its own SSIM.
TEST(AddSsimSums, ThresholdsInAnyOrder) {
    const Trip trip = tripOf(gradient({90, 61}, 11));
    const std::vector<float> thresholds = {0.9f, 0.01f, 0.51f, 0.51f, 2.0f, -1.0f, 0.3f, NAN};
    const std::vector<double> swept = sweptSsim(variants::Isa::portable, trip, thresholds, 3);
    for (std::size_t k = 0; k < thresholds.size(); ++k) {
        const cv::Mat back = enlargeColour(trip.planes, trip.source, trip.region.size(), thresholds[k]);
        EXPECT_NEAR(swept[k], ssimOf(trip.region, back), sweepTolerance) << thresholds[k];
    }
}

// Every version gives the same bits as the portable one, in one band and in several, on widths that end inside and
// outside a tile of columns and a vector.
TEST(AddSsimSums, EveryVersionSumsTheSame) {
    const std::vector<float> thresholds = everyPosition();
    for (const cv::Size photo : {cv::Size(9, 40), cv::Size(86, 20), cv::Size(190, 33), cv::Size(451, 60)}) {
        const Trip trip = tripOf(gradient(photo, photo.width));
        const std::vector<double> portable = sweptSsim(variants::Isa::portable, trip, thresholds, 1);
        cv::Mat second = trip.region.clone();
        second += noise(second.size(), 1) / 8;
        const double pair = ssimInBands(variants::Isa::portable, trip.region, second, 1);
        for (const variants::Isa isa : variants::ssimVersions) {
            if (!variants::available(isa)) continue;
            EXPECT_EQ(sweptSsim(isa, trip, thresholds, 1), portable) << variants::name(isa) << " at " << photo;
            EXPECT_EQ(sweptSsim(isa, trip, thresholds, 4), sweptSsim(variants::Isa::portable, trip, thresholds, 4))
                << variants::name(isa) << " in bands at " << photo;
            EXPECT_EQ(ssimInBands(isa, trip.region, second, 1), pair) << variants::name(isa) << " at " << photo;
        }
    }
}

// The sums give up as soon as they are told to, having added nothing; rows outside the target are refused.
TEST(AddSsimSums, GiveUpWhenToldAndRefuseRowsOutside) {
    const Trip trip = tripOf(gradient({300, 200}, 12));
    const std::vector<float> thresholds = everyPosition();
    const unsigned char* const sources[3] = {trip.planes[0].data, trip.planes[1].data, trip.planes[2].data};
    const cv::Size target = trip.region.size();
    // Told to give up at once, and after some of the band's parts.
    for (const int parts : {0, 1, 2}) {
        int asked = 0;
        std::vector<double> sums(thresholds.size(), 0.0);
        const auto goOn = [](void* context) { return (*static_cast<int*>(context))-- > 0; };
        asked = parts;
        EXPECT_FALSE(addSsimSums(sums.data(), trip.region.data, trip.region.step, sources, trip.source.width,
                                 trip.source.height, target.width, target.height, thresholds.data(),
                                 static_cast<int>(thresholds.size()), 0, target.height, goOn, &asked));
        EXPECT_EQ(sums, std::vector<double>(thresholds.size(), 0.0)) << parts;
        double sum = 0;
        asked = parts;
        EXPECT_FALSE(addSsimSum(&sum, trip.region.data, trip.region.step, trip.region.data, trip.region.step,
                                target.width, target.height, 0, target.height, goOn, &asked));
        EXPECT_EQ(sum, 0.0) << parts;
    }
    std::vector<double> sums(thresholds.size(), 0.0);
    EXPECT_FALSE(addSsimSums(sums.data(), trip.region.data, trip.region.step, sources, trip.source.width,
                             trip.source.height, target.width, target.height, thresholds.data(),
                             static_cast<int>(thresholds.size()), 0, target.height + 1));
    double sum = 0;
    EXPECT_FALSE(addSsimSum(&sum, trip.region.data, trip.region.step, trip.region.data, trip.region.step, target.width,
                            target.height, -1, 3));
    EXPECT_EQ(sums, std::vector<double>(thresholds.size(), 0.0));
    EXPECT_EQ(sum, 0.0);
}

// The luma of a colour picture as the image library converts it.
cv::Mat lumaOfPicture(const cv::Mat& picture) {
    cv::Mat luma;
    cv::cvtColor(picture, luma, cv::COLOR_BGR2GRAY);
    return luma;
}

// addLumaSsimSum over rows [0, height) in `bands` bands, divided by the pixels: each picture its luma or in colour.
double lumaSsimInBands(variants::Isa isa, const cv::Mat& first, const cv::Mat& second, int bands) {
    double sum = 0;
    for (int b = 0; b < bands; ++b) {
        EXPECT_TRUE(variants::addLumaSsimSum(isa, &sum, first.data, first.step, first.channels(), second.data,
                                             second.step, second.channels(), first.cols, first.rows,
                                             first.rows * b / bands, first.rows * (b + 1) / bands));
    }
    return sum / static_cast<double>(first.total());
}

// Sizes whose windows reflect at every edge, that end inside and outside a vector, a block of rows and a strip of
// columns (1024), and a picture's.
const cv::Size lumaSizes[] = {{1, 1},    {4, 1},     {1, 6},     {8, 6},     {10, 15},   {12, 11},
                              {31, 7},   {129, 13},  {300, 45},  {511, 9},   {512, 10},  {513, 14},
                              {1023, 9}, {1024, 10}, {1025, 12}, {1030, 21}, {1500, 40}, {2060, 7}};

// The lumas' SSIM is ssimOf the pictures they are of, in one band and several, down to bands of one row; the lumas
// may lie in wider rows. The pictures in colour, either or both, give the same bits as their lumas.
TEST(AddLumaSsimSum, IsTheSsimOfThePicturesTheLumasAreOf) {
    for (const cv::Size size : lumaSizes) {
        const cv::Mat first = gradient(size, size.width + 1);
        const cv::Mat second = blurredAndNoisy(first);
        const double expected = ssimOf(first, second);
        const cv::Mat x = lumaOfPicture(first);
        cv::Mat wider(size.height, size.width + 7, CV_8UC1, cv::Scalar(255));
        lumaOfPicture(second).copyTo(wider(cv::Rect(0, 0, size.width, size.height)));
        const cv::Mat y = wider(cv::Rect(0, 0, size.width, size.height));
        cv::Mat widerColour(size.height, size.width + 3, CV_8UC3, cv::Scalar::all(255));
        second.copyTo(widerColour(cv::Rect(0, 0, size.width, size.height)));
        const cv::Mat colour = widerColour(cv::Rect(0, 0, size.width, size.height));
        for (const int bands : {1, 3, 7, size.height}) {
            if (bands > size.height) continue;
            const double lumas = lumaSsimInBands(variants::Isa::portable, x, y, bands);
            EXPECT_NEAR(lumas, expected, sweepTolerance) << size << " in " << bands << " bands";
            EXPECT_EQ(lumaSsimInBands(variants::Isa::portable, x, colour, bands), lumas) << size << " " << bands;
            EXPECT_EQ(lumaSsimInBands(variants::Isa::portable, first, y, bands), lumas) << size << " " << bands;
            EXPECT_EQ(lumaSsimInBands(variants::Isa::portable, first, colour, bands), lumas) << size << " " << bands;
        }
    }
}

// Bright, nearly flat pictures, whose variances are differences of two sums near 255^2: in double precision the
// mean stays within the tolerance of the straightforward one.
TEST(AddLumaSsimSum, KeepsTheDigitsOfNearlyFlatBrightPictures) {
    for (const cv::Size size : {cv::Size(5, 4), cv::Size(1500, 1000)}) {
        const cv::Mat first = grey(size, 250) + noise(size, 3) / 128;
        const cv::Mat second = grey(size, 252) - noise(size, 4) / 128;
        EXPECT_NEAR(lumaSsimInBands(variants::Isa::portable, lumaOfPicture(first), lumaOfPicture(second), 2),
                    ssimOf(first, second), sweepTolerance)
            << size;
    }
}

// Every version gives the same bits as the portable one, in one band and in several, from lumas and from colour.
TEST(AddLumaSsimSum, EveryVersionSumsTheSame) {
    for (const cv::Size size : {cv::Size(9, 40), cv::Size(86, 20), cv::Size(517, 33), cv::Size(1100, 19)}) {
        const cv::Mat x = lumaOfPicture(gradient(size, size.width));
        const cv::Mat colour = noise(size, 1);
        const cv::Mat y = lumaOfPicture(colour);
        for (const int bands : {1, 4}) {
            const double portable = lumaSsimInBands(variants::Isa::portable, x, y, bands);
            for (const variants::Isa isa : variants::ssimVersions) {
                if (!variants::available(isa)) continue;
                EXPECT_EQ(lumaSsimInBands(isa, x, y, bands), portable)
                    << variants::name(isa) << " at " << size << " in " << bands << " bands";
                EXPECT_EQ(lumaSsimInBands(isa, x, colour, bands), portable)
                    << variants::name(isa) << " in colour at " << size << " in " << bands << " bands";
            }
        }
    }
}

// The sum gives up as soon as it is told to, having added nothing; rows outside the picture and empty pictures are
// refused, and so are pictures of other channels.
TEST(AddLumaSsimSum, GivesUpWhenToldAndRefusesRowsOutside) {
    const cv::Mat x = lumaOfPicture(gradient({600, 40}, 2));
    const auto goOn = [](void* context) { return (*static_cast<int*>(context))-- > 0; };
    // Told to give up at once, and after some of its parts (a few rows of a strip of columns each).
    for (const int parts : {0, 1, 5}) {
        int asked = parts;
        double sum = 0;
        EXPECT_FALSE(
            addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 1, x.cols, x.rows, 0, x.rows, goOn, &asked))
            << parts;
        EXPECT_EQ(sum, 0.0) << parts;
    }
    double sum = 0;
    EXPECT_FALSE(addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 1, x.cols, x.rows, 0, x.rows + 1));
    EXPECT_FALSE(addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 1, x.cols, x.rows, -1, 3));
    EXPECT_FALSE(addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 1, 0, x.rows, 0, x.rows));
    // Pictures of neither one channel nor three.
    EXPECT_FALSE(addLumaSsimSum(&sum, x.data, x.step, 2, x.data, x.step, 1, x.cols / 2, x.rows, 0, x.rows));
    EXPECT_FALSE(addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 4, x.cols / 4, x.rows, 0, x.rows));
    EXPECT_EQ(sum, 0.0);
    // A band of no rows adds nothing and succeeds; identical lumas give 1 at every pixel.
    EXPECT_TRUE(addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 1, x.cols, x.rows, 5, 5));
    EXPECT_EQ(sum, 0.0);
    EXPECT_TRUE(addLumaSsimSum(&sum, x.data, x.step, 1, x.data, x.step, 1, x.cols, x.rows, 0, x.rows));
    EXPECT_NEAR(sum / static_cast<double>(x.total()), 1.0, 1e-15);
}

// The squared errors of every sample and the first picture's luma, row by row, through every version: the image
// library's sum of squares and its conversion, whichever of the two is asked for, and in wider rows.
TEST(AddSquaredErrorsAndLuma, AreTheLibrarysSumAndLuma) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(33, 10), cv::Size(1000, 12)}) {
        const cv::Mat first = noise(size, 5);
        cv::Mat wider = noise({size.width + 3, size.height}, 6);
        const cv::Mat second = wider(cv::Rect(0, 0, size.width, size.height));
        const std::int64_t squares = static_cast<std::int64_t>(cv::norm(first, second, cv::NORM_L2SQR));
        const cv::Mat expected = lumaOfPicture(first);
        for (const variants::Isa isa : variants::ssimVersions) {
            if (!variants::available(isa)) continue;
            SCOPED_TRACE(std::string(variants::name(isa)) + " at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            std::int64_t sum = 5;
            cv::Mat luma(size, CV_8UC1, cv::Scalar(0));
            for (const int band : {0, 1}) {
                EXPECT_TRUE(variants::addSquaredErrorsAndLuma(isa, &sum, luma.data, luma.step, first.data, first.step,
                                                              second.data, second.step, size.width,
                                                              size.height * band / 2, size.height * (band + 1) / 2));
            }
            EXPECT_EQ(sum, 5 + squares);
            EXPECT_EQ(cv::norm(luma, expected, cv::NORM_INF), 0);
            std::int64_t alone = 0;
            EXPECT_TRUE(variants::addSquaredErrorsAndLuma(isa, &alone, nullptr, 0, first.data, first.step, second.data,
                                                          second.step, size.width, 0, size.height));
            EXPECT_EQ(alone, squares);
            cv::Mat lumaAlone(size, CV_8UC1, cv::Scalar(0));
            EXPECT_TRUE(variants::addSquaredErrorsAndLuma(isa, nullptr, lumaAlone.data, lumaAlone.step, first.data,
                                                          first.step, nullptr, 0, size.width, 0, size.height));
            EXPECT_EQ(cv::norm(lumaAlone, expected, cv::NORM_INF), 0);
        }
    }
}

// The largest squared errors of rows long enough that a 32-bit sum of them would overflow are summed exactly.
TEST(AddSquaredErrorsAndLuma, SumsLongRowsOfTheLargestErrorsExactly) {
    const cv::Size size(40000, 2);
    const cv::Mat black = grey(size, 0), white = grey(size, 255);
    for (const variants::Isa isa : variants::ssimVersions) {
        if (!variants::available(isa)) continue;
        std::int64_t sum = 0;
        EXPECT_TRUE(variants::addSquaredErrorsAndLuma(isa, &sum, nullptr, 0, black.data, black.step, white.data,
                                                      white.step, size.width, 0, size.height));
        EXPECT_EQ(sum, std::int64_t{255 * 255} * 3 * size.width * size.height) << variants::name(isa);
    }
}

// The rows give up as soon as they are told to, having added nothing; rows running backwards are refused.
TEST(AddSquaredErrorsAndLuma, GiveUpWhenTold) {
    const cv::Mat first = noise({50, 20}, 7), second = noise({50, 20}, 8);
    const auto goOn = [](void* context) { return (*static_cast<int*>(context))-- > 0; };
    for (const int rows : {0, 1, 19}) {
        int asked = rows;
        std::int64_t sum = 0;
        EXPECT_FALSE(addSquaredErrorsAndLuma(&sum, nullptr, 0, first.data, first.step, second.data, second.step,
                                             first.cols, 0, first.rows, goOn, &asked))
            << rows;
        EXPECT_EQ(sum, 0) << rows;
    }
    std::int64_t sum = 0;
    EXPECT_FALSE(
        addSquaredErrorsAndLuma(&sum, nullptr, 0, first.data, first.step, second.data, second.step, first.cols, 5, 4));
    EXPECT_FALSE(
        addSquaredErrorsAndLuma(&sum, nullptr, 0, first.data, first.step, second.data, second.step, 0, 0, first.rows));
}

}  // namespace
