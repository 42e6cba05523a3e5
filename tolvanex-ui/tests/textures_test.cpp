/*
 * Drives the OpenGL texture sink and the texture manager against a real OpenGL 3.3 core context,
 * owned by a hidden GLFW window that each test's fixture creates and destroys. Images reach the
 * GPU by three routes: decode results sent over a bounded channel to a TextureManager that uploads
 * them in time-sliced calls, whole images through create_texture, and allocate_texture followed by
 * write_rows stripes. The fixture's helpers read each tile back with glGetTexImage and query its
 * parameters, so every check compares exact bytes against a synthetic pattern. Further tests cover
 * tiling past the GPU's size limit, reuse of released textures as spares, deletion that waits for
 * the context, and the sink's change counter.
 */
#include "textures.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "textures/texture_manager.hpp"

using namespace tolvanex;

namespace {

// A hidden window with an OpenGL 3.3 core context, current on this thread.
class GlTextures : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping happens before glfwInit, which is why TearDown tests DISPLAY again before
        // calling glfwTerminate.
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window_ = glfwCreateWindow(64, 64, "textures test", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // Every sink call and read-back below needs this context current; one test clears it on
        // purpose and then restores it.
        glfwMakeContextCurrent(window_);
    }
    void TearDown() override {
        if (window_ != nullptr) glfwDestroyWindow(window_);
        if (std::getenv("DISPLAY") != nullptr) glfwTerminate();
    }

    static std::vector<std::uint8_t> read_back(const TextureTile& tile) {
        // The size is widened to size_t before multiplying, so large tiles cannot overflow 32-bit
        // arithmetic.
        std::vector<std::uint8_t> pixels(std::size_t{tile.width} * tile.height * 4);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tile.id));
        // Rows are read packed with no padding, so the buffer's width*height*4 bytes are exactly
        // what glGetTexImage writes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Each tile is a texture of its own, so level 0 holds exactly tile.width x tile.height
        // pixels.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static GLint parameter(const TextureTile& tile, GLenum name) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tile.id));
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        return value;
    }

    // Distinct bytes, with transparent pixels that keep their colour.
    static std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
        std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
        // Byte i is seed + 7i mod 256; since 7 is odd, bytes within any run of 256 all differ,
        // e.g. seed 1 gives 1, 8, 15, 22.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(seed + i * 7);
        // Indices 3, 11, 19, ... are the alpha bytes of pixels 0, 2, 4, ...; their colour bytes
        // stay, so a sink that altered transparent pixels' colour fails the byte comparisons.
        for (std::size_t i = 3; i < pixels.size(); i += 8) pixels[i] = 0;
        return pixels;
    }

    // The part of an image of `width` columns that `tile` shows.
    static std::vector<std::uint8_t> part_of(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                             const TextureTile& tile) {
        std::vector<std::uint8_t> part;
        for (std::uint32_t y = tile.y; y < tile.y + tile.height; ++y) {
            // Row y starts at column tile.x at byte (y*width + tile.x)*4; for width 2100 and y 998
            // that is byte 8,383,200.
            const auto begin = pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + tile.x) * 4);
            // Concatenating tile.width pixels per row matches read_back's packed layout.
            part.insert(part.end(), begin, begin + static_cast<std::ptrdiff_t>(tile.width) * 4);
        }
        return part;
    }

    GLFWwindow* window_ = nullptr;
};

}  // namespace

TEST_F(GlTextures, UploadsAStillAndAnAnimationThroughTheTextureManager) {
    GlTextureSink sink;
    auto queue = std::make_shared<DecodeQueue>();
    // The test holds the sender in place of a decoder; the manager owns the receiver.
    auto ends = bounded_channel<DecodeResult>(decode_result_capacity);
    TextureManager manager(std::move(ends.receiver), queue);
    const ImageKey still_key("/photos/odd.jpg", thumbnail_size), gif_key("/photos/a.gif", native_size);
    manager.request_image(still_key, priority_visible);
    manager.request_image(gif_key, priority_viewer);

    // Three pixels a row: rows of 9 bytes, which only a one-byte unpack alignment reads right.
    DecodedImage still{3, 2, pattern(3, 2, 1), true};
    // Copied before the image is moved into its DecodeResult, as frames is copied below.
    const std::vector<std::uint8_t> still_pixels = still.pixels;
    Animation animation;
    // The 5x3 frames sit on a 10x6 canvas; only the frame-sized pixels are read back.
    for (std::uint8_t seed : {10, 20, 30}) animation.frames.push_back(pattern(5, 3, seed));
    animation.end_times = {100, 200, 300};
    animation.canvas_width = 10;
    animation.canvas_height = 6;
    animation.frame_width = 5;
    animation.frame_height = 3;
    const auto frames = animation.frames;
    // Fails if the channel cannot take the result, so decode_result_capacity must hold at least
    // these two.
    ASSERT_TRUE(ends.sender.try_send(DecodeResult{still_key, std::move(still), 0}).has_value());
    ASSERT_TRUE(ends.sender.try_send(DecodeResult{gif_key, std::move(animation), 0}).has_value());
    // One call may stop after the first image when a loaded machine makes it outlast the time slice.
    for (int call = 0; call < 100 && manager.uploads() < 2; ++call) manager.upload_decoded_images(sink, 2.0);
    EXPECT_EQ(manager.uploads(), 2u);
    EXPECT_TRUE(manager.errors().empty());

    const auto still_ref = manager.lookup_image(still_key);
    ASSERT_TRUE(still_ref);
    // A still comes back as a TextureHandle and an animation as a shared AnimatedTexture; std::get
    // throws on the other alternative.
    const TextureHandle& texture = std::get<TextureHandle>(*still_ref);
    ASSERT_EQ(texture->tiles().size(), 1u);
    const TextureTile& tile = texture->tiles()[0];
    EXPECT_EQ(read_back(tile), still_pixels);
    EXPECT_EQ(parameter(tile, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(parameter(tile, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(parameter(tile, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(tile, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    // One mip level only, with linear filtering and clamped edges.
    EXPECT_EQ(parameter(tile, GL_TEXTURE_MAX_LEVEL), 0);

    const auto gif_ref = manager.lookup_image(gif_key);
    ASSERT_TRUE(gif_ref);
    const auto& uploaded = *std::get<std::shared_ptr<const AnimatedTexture>>(*gif_ref);
    ASSERT_EQ(uploaded.frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(uploaded.frames[i]->tiles().size(), 1u);
        EXPECT_EQ(read_back(uploaded.frames[i]->tiles()[0]), frames[i]) << "frame " << i;
    }
    // Catches a GL error raised by any upload or read-back in the test.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTextures, SplitsAnImageWiderThanTheGpuAllowsIntoTiles) {
    GlTextureSink sink;
    // One column past the limit forces a second tile just one pixel wide.
    const std::uint32_t width = sink.max_texture_size() + 1;
    const std::vector<std::uint8_t> pixels = pattern(width, 2, 3);
    auto texture = sink.create_texture("/photos/panorama.jpg", width, 2, pixels);
    ASSERT_TRUE(texture) << texture.error();
    const auto& tiles = (*texture)->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].width, sink.max_texture_size());
    EXPECT_EQ(tiles[1].x, sink.max_texture_size());
    EXPECT_EQ(tiles[1].width, 1u);
    EXPECT_EQ(tiles[1].height, 2u);
    const std::size_t row = std::size_t{width} * 4;
    // For a limit of 16384: width 16385, row 65540 bytes, last 65536, so the expected bytes are
    // the final pixel of row 0 and then of row 1.
    const std::size_t last = row - 4;  // the image's last column
    std::vector<std::uint8_t> expected(pixels.begin() + last, pixels.begin() + row);
    expected.insert(expected.end(), pixels.begin() + row + last, pixels.end());
    EXPECT_EQ(read_back(tiles[1]), expected);
}

TEST_F(GlTextures, TheLastHandleDeletesTheTexturesAndBadInputIsAnError) {
    GlTextureSink sink;
    // Larger than a spare is kept.
    auto texture = sink.create_texture("/photos/a.jpg", 1024, 512, pattern(1024, 512, 0));
    ASSERT_TRUE(texture);
    const auto id = static_cast<GLuint>((*texture)->tiles()[0].id);
    EXPECT_EQ(glIsTexture(id), GL_TRUE);
    // At 1024x512x4 = 2 MiB the texture is too large to keep as a spare, so dropping the last
    // handle deletes it at once.
    texture->reset();
    EXPECT_EQ(glIsTexture(id), GL_FALSE);

    // A 2x2 image needs 16 bytes, so 15 is rejected with the message below.
    const auto short_pixels = sink.create_texture("/photos/a.jpg", 2, 2, std::vector<std::uint8_t>(15));
    ASSERT_FALSE(short_pixels);
    EXPECT_EQ(short_pixels.error(), "Cannot show an image of 2x2 pixels from 15 bytes");
}

TEST_F(GlTextures, AThumbnailsTextureIsKeptWhenItGoesAndWrittenByTheNextImageOfItsSize) {
    GlTextureSink sink;
    const auto id_of = [](const TextureHandle& texture) { return static_cast<GLuint>(texture->tiles()[0].id); };
    // 256x171x4 = 175,104 bytes per thumbnail.
    auto first = sink.create_texture("/photos/a.jpg", 256, 171, pattern(256, 171, 1));
    ASSERT_TRUE(first);
    const GLuint id = id_of(*first);
    first->reset();
    EXPECT_EQ(glIsTexture(id), GL_TRUE) << "kept as a spare";
    // The transposed size has the same byte count but different dimensions, so the spare is not
    // reused.
    auto turned = sink.create_texture("/photos/b.jpg", 171, 256, pattern(171, 256, 2));
    ASSERT_TRUE(turned);
    EXPECT_NE(id_of(*turned), id) << "another size";
    const auto pixels = pattern(256, 171, 9);
    auto second = sink.create_texture("/photos/c.jpg", 256, 171, pixels);
    ASSERT_TRUE(second);
    // The same dimensions take the spare's name, rewrite its pixels and keep its linear filtering.
    EXPECT_EQ(id_of(*second), id) << "written again";
    EXPECT_EQ(read_back((*second)->tiles()[0]), pixels);
    EXPECT_EQ(parameter((*second)->tiles()[0], GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    second->reset();
    turned->reset();
    // Spares are deleted only here, after both live handles are gone.
    sink.release_spares();
    EXPECT_EQ(glIsTexture(id), GL_FALSE);

    // At most 16 MiB of spares: of 200 thumbnails of 175 KB that go, the last 105 or so are deleted.
    std::vector<TextureHandle> many;
    for (int i = 0; i < 200; ++i) many.push_back(*sink.create_texture("/photos/d.jpg", 256, 171, pixels));
    std::vector<GLuint> ids;
    for (const auto& texture : many) ids.push_back(id_of(texture));
    many.clear();
    const auto kept = std::ranges::count_if(ids, [](GLuint name) { return glIsTexture(name) == GL_TRUE; });
    // 16,777,216 / 175,104 = 95 in integer division, so 95 of the 200 names survive and 105 are
    // deleted.
    EXPECT_EQ(kept, (16 << 20) / (256 * 171 * 4));
    // Frees the remaining spares while the context is still current.
    sink.release_spares();
}

TEST_F(GlTextures, AnAllocatedTextureIsFilledByRowsAcrossItsTiles) {
    GlTextureSink sink;
    struct Case {
        const char* what;
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::uint32_t> stripe_starts;
    };
    // Three columns past the limit give the second tile a width of 3.
    const std::uint32_t wide = sink.max_texture_size() + 3;
    // Stripe starts cut rows into [0,2), [2,3), [3,5) for the 3x5 image and [0,1), [1,3), [3,4)
    // for the wide one.
    const Case cases[] = {
        {"odd rows, one tile", 3, 5, {0, 2, 3}},
        {"wider than the GPU allows", wide, 4, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> pixels = pattern(c.width, c.height, 5);
        auto texture = sink.allocate_texture("/photos/big.jpg", c.width, c.height);
        ASSERT_TRUE(texture) << texture.error();
        const std::size_t row = std::size_t{c.width} * 4;
        for (std::size_t i = 0; i < c.stripe_starts.size(); ++i) {
            const std::uint32_t first = c.stripe_starts[i];
            const std::uint32_t end = i + 1 < c.stripe_starts.size() ? c.stripe_starts[i + 1] : c.height;
            // For the 3x5 case a row is 12 bytes, so the stripe from row 2 starts at byte 24 and
            // holds 12 bytes.
            const std::span<const std::uint8_t> stripe(pixels.data() + first * row, (end - first) * row);
            // write_rows returns an error text on failure and nullopt on success.
            EXPECT_EQ(sink.write_rows(**texture, first, stripe), std::nullopt);
        }
        for (const TextureTile& tile : (*texture)->tiles()) {
            EXPECT_EQ(read_back(tile), part_of(pixels, c.width, tile)) << "tile at " << tile.x << "," << tile.y;
            EXPECT_EQ(parameter(tile, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        }
        // Two rows starting at the last row overrun by one row, e.g. 24 bytes from row 4 of a 3x5
        // image.
        EXPECT_EQ(sink.write_rows(**texture, c.height - 1, std::span(pixels.data(), 2 * row)),
                  "Cannot write " + std::to_string(2 * row) + " bytes from row " + std::to_string(c.height - 1) +
                      " into an image of " + std::to_string(c.width) + "x" + std::to_string(c.height) + " pixels");
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(GlTextures, ALargeStillIsDrawnOnlyOnceItsLastStripeIsIn) {
    GlTextureSink sink;
    auto queue = std::make_shared<DecodeQueue>();
    auto ends = bounded_channel<DecodeResult>(decode_result_capacity);
    TextureManager manager(std::move(ends.receiver), queue);
    const ImageKey key("/photos/DSC_0001.NEF", native_size);
    manager.request_image(key, priority_viewer);
    // 2100 x 1100: 9,240,000 bytes, one stripe of 998 rows and one of 102.
    DecodedImage image{2100, 1100, pattern(2100, 1100, 9), false};
    const std::vector<std::uint8_t> pixels = image.pixels;
    ASSERT_TRUE(ends.sender.try_send(DecodeResult{key, std::move(image), 0}).has_value());
    manager.upload_decoded_images(sink, 1.0);
    // After one call only the first stripe is in, so the image is not yet offered for drawing.
    EXPECT_FALSE(manager.lookup_image(key));
    manager.upload_decoded_images(sink, 1.0);
    const auto ready = manager.lookup_image(key);
    ASSERT_TRUE(ready);
    const TextureHandle& texture = std::get<TextureHandle>(*ready);
    // Two bands of at most 8 MiB, each of which got its memory with its own stripe.
    const auto& tiles = texture->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].height, 998u);
    EXPECT_EQ(tiles[1].y, 998u);
    EXPECT_EQ(tiles[1].height, 102u);
    for (const TextureTile& tile : tiles) {
        EXPECT_EQ(tile.width, 2100u);
        EXPECT_EQ(read_back(tile), part_of(pixels, 2100, tile)) << "band at row " << tile.y;
    }
    EXPECT_TRUE(manager.errors().empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlTextures, ATextureReleasedWithoutItsContextIsDeletedAtTheNextUpload) {
    GlTextureSink sink;
    auto texture = sink.create_texture("/photos/a.jpg", 2, 2, pattern(2, 2, 0));
    ASSERT_TRUE(texture);
    const auto id = static_cast<GLuint>((*texture)->tiles()[0].id);
    // With no context current, dropping the handle cannot delete the texture, so its name stays
    // alive.
    glfwMakeContextCurrent(nullptr);
    texture->reset();
    glfwMakeContextCurrent(window_);
    EXPECT_EQ(glIsTexture(id), GL_TRUE) << "nothing can be deleted without the context";

    auto next = sink.create_texture("/photos/b.jpg", 2, 2, pattern(2, 2, 1));
    ASSERT_TRUE(next);
    // A different name is required, otherwise the deleted name being reused would defeat the
    // glIsTexture check.
    ASSERT_NE((*next)->tiles()[0].id, id);
    EXPECT_EQ(glIsTexture(id), GL_FALSE) << "the released name was not deleted";
    EXPECT_EQ(glIsTexture(static_cast<GLuint>((*next)->tiles()[0].id)), GL_TRUE);
}

TEST_F(GlTextures, EveryTextureMadeWrittenOrDeletedCountsAsAChange) {
    GlTextureSink sink;
    // Tracks the counter only by whether it moved since the last look.
    std::uint64_t seen = sink.changes();
    const auto changed = [&] {
        const bool moved = sink.changes() != seen;
        seen = sink.changes();
        return moved;
    };
    auto still = sink.create_texture("/photos/a.jpg", 2, 2, pattern(2, 2, 0));
    ASSERT_TRUE(still);
    EXPECT_TRUE(changed()) << "made";
    auto rows = sink.allocate_texture("/photos/b.jpg", 2, 2);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(changed()) << "allocated";
    // A single 2x1 row of 8 bytes; nullopt means success.
    EXPECT_FALSE(sink.write_rows(**rows, 0, pattern(2, 1, 3)));
    EXPECT_TRUE(changed()) << "written under the same name";
    // Looking again without a new operation shows no change.
    EXPECT_FALSE(changed());
    still->reset();
    EXPECT_TRUE(changed()) << "deleted";
}
