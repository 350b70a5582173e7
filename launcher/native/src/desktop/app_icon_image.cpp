// The picture half of app_icon: PNG reading through libpng (writing through formats/png),
// sampling, the rounded-box distance and the composition. Pure; no state, no locks.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.h"
#include "desktop/app_icon.h"
#include "formats/png.h"

namespace app_icon {

namespace {

constexpr std::uint32_t kMaxSide = 8192;
// The most a decoded frame may take; larger pictures are refused before decoding.
constexpr std::uint64_t kDecodeLimit = 64ull << 20;

// libpng reports errors by longjmp: the functions holding a setjmp keep only plain locals,
// and every C++ object lives in their callers.
struct Codec {
  char message[256] = {};
  std::string_view in;
  std::size_t pos = 0;
};

void on_error(png_structp png, png_const_charp msg) {
  auto* c = static_cast<Codec*>(png_get_error_ptr(png));
  std::snprintf(c->message, sizeof c->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void read_from(png_structp png, png_bytep data, png_size_t n) {
  auto* c = static_cast<Codec*>(png_get_io_ptr(png));
  if (n > c->in.size() - c->pos) png_error(png, "unexpected end of data");
  std::memcpy(data, c->in.data() + c->pos, n);
  c->pos += n;
}

struct Header {
  png_uint_32 width = 0, height = 0;
  int color = 0;
  png_size_t rowbytes = 0;
};

bool read_header(png_structp png, png_infop info, Header* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  h->width = png_get_image_width(png, info);
  h->height = png_get_image_height(png, info);
  h->color = png_get_color_type(png, info);
  h->rowbytes = png_get_rowbytes(png, info);
  return true;
}

bool read_frame(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

std::string size_error(std::uint64_t w, std::uint64_t h) { return fmt::format("{}x{}: not an icon size", w, h); }

}  // namespace

tol::Result<Image> decode_png(std::string_view bytes) {
  // libpng refuses an empty picture as a broken header; it is a picture of the wrong size.
  if (bytes.size() >= 24 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0 &&
      bytes.substr(12, 4) == "IHDR") {
    tol::ByteReader ihdr(tol::as_bytes(bytes), 16);
    const std::uint32_t w = ihdr.u32be(), h = ihdr.u32be();
    if (w == 0 || h == 0) return tol::err(size_error(w, h));
  }

  Codec codec;
  codec.in = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &codec, on_error, on_warning);
  if (!png) return tol::err("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return tol::err("out of memory");
  }
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
  } cleanup{&png, &info};
  png_set_read_fn(png, &codec, read_from);

  Header h;
  if (!read_header(png, info, &h)) return tol::err(std::string(codec.message));
  if (h.height != 0 && h.rowbytes > std::numeric_limits<std::size_t>::max() / h.height)
    return tol::err("image too large");
  if (h.width < 1 || h.width > kMaxSide || h.height < 1 || h.height > kMaxSide) return tol::err(size_error(h.width, h.height));
  if (static_cast<std::uint64_t>(h.rowbytes) * h.height > kDecodeLimit)
    return tol::err(fmt::format("{}x{}: needs more than 64 MiB to decode", h.width, h.height));

  std::string frame(h.rowbytes * h.height, '\0');
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = reinterpret_cast<png_bytep>(frame.data()) + y * h.rowbytes;
  if (!read_frame(png, rows.data())) return tol::err(std::string(codec.message));

  int channels = 0;
  switch (h.color) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: return tol::err("unsupported PNG colour type");
  }
  Image img;
  img.width = h.width;
  img.height = h.height;
  img.pixels.resize(std::size_t{4} * h.width * h.height);
  for (std::size_t y = 0; y < h.height; ++y) {
    const char* in = frame.data() + y * h.rowbytes;
    char* out = img.pixels.data() + y * 4 * h.width;
    for (std::size_t x = 0; x < h.width; ++x, in += channels, out += 4) {
      switch (channels) {
        case 1: out[0] = out[1] = out[2] = in[0], out[3] = '\xff'; break;
        case 2: out[0] = out[1] = out[2] = in[0], out[3] = in[1]; break;
        case 3: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = '\xff'; break;
        default: std::memcpy(out, in, 4);
      }
    }
  }
  return img;
}

tol::Result<std::string> encode_png(const Image& image) {
  if (image.pixels.size() != std::size_t{4} * image.width * image.height) return tol::err("pixels do not match the size");
  const auto bytes = png::encode(image.pixels, image.width, image.height, 4);
  return std::string(bytes.begin(), bytes.end());
}

Rgba sample(const Image& image, float x, float y) {
  const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
  x = std::clamp(x, 0.0f, w - 1.0f);
  y = std::clamp(y, 0.0f, h - 1.0f);
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const auto x0 = static_cast<std::uint32_t>(fx0), y0 = static_cast<std::uint32_t>(fy0);
  const std::uint32_t x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
  const float fx = x - fx0, fy = y - fy0;
  auto texel = [&](std::uint32_t tx, std::uint32_t ty) {
    const auto* p = reinterpret_cast<const unsigned char*>(image.pixels.data()) + (std::size_t{ty} * image.width + tx) * 4;
    const float a = static_cast<float>(p[3]) / 255.0f;
    return Rgba{static_cast<float>(p[0]) * a, static_cast<float>(p[1]) * a, static_cast<float>(p[2]) * a, a};
  };
  const Rgba t[4] = {texel(x0, y0), texel(x1, y0), texel(x0, y1), texel(x1, y1)};
  const float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  Rgba out;
  for (int i = 0; i < 4; ++i) {
    out.r += t[i].r * wt[i];
    out.g += t[i].g * wt[i];
    out.b += t[i].b * wt[i];
    out.a += t[i].a * wt[i];
  }
  return out;
}

float box_distance(float px, float py, float bx, float by, float hx, float hy, float r) {
  const float qx = std::fabs(px - bx) - (hx - r);
  const float qy = std::fabs(py - by) - (hy - r);
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float coverage(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

Image compose(const Image& picture, std::uint32_t n) {
  const float nf = static_cast<float>(n);
  const float m = nf / 1024.0f, c = nf / 2.0f;
  const float half = 412.0f * m, radius = 185.4f * m;
  const float shadow_drop = 10.0f * m, shadow_width = 28.0f * m, rim_width = 3.0f * m;
  const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
  const float o = 720.0f * m / std::max(w, h);
  const float dw = o * w, dh = o * h;
  const float left = (nf - dw) / 2.0f, top = (nf - dh) / 2.0f;
  const float pic_radius = 26.0f * m;
  const float tile_top = c - 412.0f * m, tile_side = 824.0f * m;

  Image out;
  out.width = out.height = n;
  out.pixels.assign(std::size_t{4} * n * n, '\0');
  auto* px_out = reinterpret_cast<unsigned char*>(out.pixels.data());
  for (std::uint32_t y = 0; y < n; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const float t = std::clamp((py - tile_top) / tile_side, 0.0f, 1.0f);
    const float tr = 26.0f - 16.0f * t, tg = 29.0f - 18.0f * t, tb = 34.0f - 21.0f * t;
    for (std::uint32_t x = 0; x < n; ++x, px_out += 4) {
      const float px = static_cast<float>(x) + 0.5f;
      const float d_tile = box_distance(px, py, c, c, half, half, radius);
      const float a = coverage(d_tile);
      const float d_shadow = box_distance(px, py - shadow_drop, c, c, half, half, radius);
      float s = 0.38f;
      if (d_shadow > 0) {
        const float f = 1.0f - std::min(d_shadow / shadow_width, 1.0f);
        s = 0.38f * (f * f);
      }
      if (a <= 0) {
        px_out[0] = px_out[1] = px_out[2] = 0;
        px_out[3] = to_byte(s * 255.0f);
        continue;
      }
      const float inner = coverage(d_tile + rim_width);
      const float rim = std::clamp(a - inner, 0.0f, 1.0f);
      const float k = rim / std::max(a, 0.000001f);
      float cr = tr + (52.0f - tr) * k, cg = tg + (58.0f - tg) * k, cb = tb + (67.0f - tb) * k;
      const float p = picture.pixels.empty() ? 0.0f : coverage(box_distance(px, py, left + dw / 2.0f, top + dh / 2.0f, dw / 2.0f, dh / 2.0f, pic_radius));
      if (p > 0) {
        const Rgba sp = sample(picture, (px - left) / dw * w - 0.5f, (py - top) / dh * h - 0.5f);
        const float keep = 1.0f - p * sp.a;
        cr = sp.r * p + cr * keep;
        cg = sp.g * p + cg * keep;
        cb = sp.b * p + cb * keep;
      }
      const float alpha = a + (1.0f - a) * s;
      px_out[0] = to_byte(cr * a / alpha);
      px_out[1] = to_byte(cg * a / alpha);
      px_out[2] = to_byte(cb * a / alpha);
      px_out[3] = to_byte(alpha * 255.0f);
    }
  }
  return out;
}

}  // namespace app_icon
