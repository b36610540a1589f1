// The decoder calls the page's worker uses: one decoder, one picture at a time.
#include <stdint.h>
#include <libde265/de265.h>

extern "C" {

static de265_decoder_context* ctx;
static const struct de265_image* picture;

int glue_init(void) {
  if (!ctx) ctx = de265_new_decoder();
  return ctx ? 0 : -1;
}

void glue_reset(void) {
  if (ctx) de265_reset(ctx);
  picture = nullptr;
}

int glue_push(const uint8_t* data, int length, double pts) {
  de265_error e = de265_push_NAL(ctx, data, length, static_cast<de265_PTS>(pts), nullptr);
  return e == DE265_OK ? 0 : -1;
}

void glue_end_of_nal(void) { de265_push_end_of_NAL(ctx); }

// 0 ok, 1 waiting for input, 2 picture buffer full, 3 any other error; *more as the library says.
int glue_decode(int* more) {
  de265_error e = de265_decode(ctx, more);
  if (e == DE265_OK) return 0;
  if (e == DE265_ERROR_WAITING_FOR_INPUT_DATA) return 1;
  if (e == DE265_ERROR_IMAGE_BUFFER_FULL) return 2;
  return 3;
}

int glue_next_picture(void) {
  picture = de265_get_next_picture(ctx);
  return picture ? 1 : 0;
}

int glue_width(int channel) { return de265_get_image_width(picture, channel); }
int glue_height(int channel) { return de265_get_image_height(picture, channel); }
const uint8_t* glue_plane(int channel, int* stride) { return de265_get_image_plane(picture, channel, stride); }

}  // extern "C"
