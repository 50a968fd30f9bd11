/*
 * Builds a MuPDF device that repeats each call it receives on two other devices, the first one
 * before the second, with the same context and arguments. `NewTeeDevice` fills the callback table;
 * MuPDF then calls the functions here with the tee as `dev`, and `Tee` gets the two targets back
 * from it. The functions go through the public `fz_` calls rather than the targets' own callbacks,
 * so MuPDF's bookkeeping for each target is done as if it were run alone. Clips, masks, groups,
 * tiles and layers are forwarded at both their beginning and their end, which keeps the nesting of
 * both targets equal.
 */
#include "folio/Engine.h"

namespace pdf {
namespace {

// Hands every call to two devices in turn, so that one run of a page's content feeds both.
struct TeeDevice {
  // Must stay the first member: MuPDF hands back a pointer to this base, and `Tee` casts it to the
  // whole struct.
  fz_device base;
  // Both devices are borrowed: no reference is taken and no drop callback is set, so they must
  // outlive the tee and the caller still drops them.
  fz_device* first;
  fz_device* second;
};

// Valid only for a device made by `NewTeeDevice`; the cast checks nothing.
TeeDevice* Tee(fz_device* dev) { return reinterpret_cast<TeeDevice*>(dev); }

// Closing is where a device finishes pending work, so closing the tee closes both targets.
// Dropping the tee does not reach them.
void Close(fz_context* ctx, fz_device* dev) {
  fz_close_device(ctx, Tee(dev)->first);
  fz_close_device(ctx, Tee(dev)->second);
}

void FillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params params) {
  fz_fill_path(ctx, Tee(dev)->first, path, even_odd, ctm, cs, color, alpha, params);
  fz_fill_path(ctx, Tee(dev)->second, path, even_odd, ctm, cs, color, alpha, params);
}

void StrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  fz_stroke_path(ctx, Tee(dev)->first, path, stroke, ctm, cs, color, alpha, params);
  fz_stroke_path(ctx, Tee(dev)->second, path, stroke, ctm, cs, color, alpha, params);
}

// Each clip call opens a level that a later `PopClip` ends. Both targets must get it, even one
// that draws nothing, or their nesting would no longer match the calls that follow.
void ClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor) {
  fz_clip_path(ctx, Tee(dev)->first, path, even_odd, ctm, scissor);
  fz_clip_path(ctx, Tee(dev)->second, path, even_odd, ctm, scissor);
}

void ClipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
  fz_clip_stroke_path(ctx, Tee(dev)->first, path, stroke, ctm, scissor);
  fz_clip_stroke_path(ctx, Tee(dev)->second, path, stroke, ctm, scissor);
}

void FillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params params) {
  fz_fill_text(ctx, Tee(dev)->first, text, ctm, cs, color, alpha, params);
  fz_fill_text(ctx, Tee(dev)->second, text, ctm, cs, color, alpha, params);
}

void StrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  fz_stroke_text(ctx, Tee(dev)->first, text, stroke, ctm, cs, color, alpha, params);
  fz_stroke_text(ctx, Tee(dev)->second, text, stroke, ctm, cs, color, alpha, params);
}

void ClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  fz_clip_text(ctx, Tee(dev)->first, text, ctm, scissor);
  fz_clip_text(ctx, Tee(dev)->second, text, ctm, scissor);
}

void ClipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
  fz_clip_stroke_text(ctx, Tee(dev)->first, text, stroke, ctm, scissor);
  fz_clip_stroke_text(ctx, Tee(dev)->second, text, stroke, ctm, scissor);
}

// Text that is placed but not painted, such as the invisible layer over a scanned page. A drawing
// device has no use for it, but a text-extracting one does, so it has to be forwarded like painted
// text.
void IgnoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, Tee(dev)->first, text, ctm);
  fz_ignore_text(ctx, Tee(dev)->second, text, ctm);
}

void FillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params) {
  fz_fill_shade(ctx, Tee(dev)->first, shade, ctm, alpha, params);
  fz_fill_shade(ctx, Tee(dev)->second, shade, ctm, alpha, params);
}

void FillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params) {
  fz_fill_image(ctx, Tee(dev)->first, image, ctm, alpha, params);
  fz_fill_image(ctx, Tee(dev)->second, image, ctm, alpha, params);
}

void FillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params params) {
  fz_fill_image_mask(ctx, Tee(dev)->first, image, ctm, cs, color, alpha, params);
  fz_fill_image_mask(ctx, Tee(dev)->second, image, ctm, cs, color, alpha, params);
}

// Opens a clip level as the path and text clips do, and is ended by the same `PopClip`.
void ClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
  fz_clip_image_mask(ctx, Tee(dev)->first, image, ctm, scissor);
  fz_clip_image_mask(ctx, Tee(dev)->second, image, ctm, scissor);
}

// One callback ends every kind of clip, and also the clip that a finished mask leaves behind.
void PopClip(fz_context* ctx, fz_device* dev) {
  fz_pop_clip(ctx, Tee(dev)->first);
  fz_pop_clip(ctx, Tee(dev)->second);
}

// What is drawn from here to `EndMask` defines the mask rather than the page, so both targets must
// change over at the same point in the content.
void BeginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params params) {
  fz_begin_mask(ctx, Tee(dev)->first, area, luminosity, cs, bc, params);
  fz_begin_mask(ctx, Tee(dev)->second, area, luminosity, cs, bc, params);
}

// Does not end the nesting: the finished mask now acts as a clip on what follows, until a
// `PopClip`.
void EndMask(fz_context* ctx, fz_device* dev) {
  fz_end_mask(ctx, Tee(dev)->first);
  fz_end_mask(ctx, Tee(dev)->second);
}

// Content up to `EndGroup` is composited as one unit, with the blend mode and alpha given here.
void BeginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
  fz_begin_group(ctx, Tee(dev)->first, area, cs, isolated, knockout, blendmode, alpha);
  fz_begin_group(ctx, Tee(dev)->second, area, cs, isolated, knockout, blendmode, alpha);
}

void EndGroup(fz_context* ctx, fz_device* dev) {
  fz_end_group(ctx, Tee(dev)->first);
  fz_end_group(ctx, Tee(dev)->second);
}

// The unnamed last parameter is the tile's id. It is dropped, and both targets get 0 in its place.
int BeginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int) {
  // No tile is taken from a device's cache: a cached tile would have the interpreter skip the
  // tile's content, which the other device still needs.
  fz_begin_tile_id(ctx, Tee(dev)->first, area, view, xstep, ystep, ctm, 0);
  fz_begin_tile_id(ctx, Tee(dev)->second, area, view, xstep, ystep, ctm, 0);
  // Zero tells the interpreter that the tile is not cached and its content must be run; the
  // targets' own return values are not used.
  return 0;
}

void EndTile(fz_context* ctx, fz_device* dev) {
  fz_end_tile(ctx, Tee(dev)->first);
  fz_end_tile(ctx, Tee(dev)->second);
}

// `set` and `clear` are bit masks that change flags in the target's state, so each target applies
// them to its own.
void RenderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, Tee(dev)->first, set, clear);
  fz_render_flags(ctx, Tee(dev)->second, set, clear);
}

void DefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* spaces) {
  fz_set_default_colorspaces(ctx, Tee(dev)->first, spaces);
  fz_set_default_colorspaces(ctx, Tee(dev)->second, spaces);
}

void BeginLayer(fz_context* ctx, fz_device* dev, const char* name) {
  fz_begin_layer(ctx, Tee(dev)->first, name);
  fz_begin_layer(ctx, Tee(dev)->second, name);
}

void EndLayer(fz_context* ctx, fz_device* dev) {
  fz_end_layer(ctx, Tee(dev)->first);
  fz_end_layer(ctx, Tee(dev)->second);
}

}  // namespace

// Returns a new device that the caller closes and then drops. An allocation failure is thrown the
// MuPDF way, before either target is touched. The hints are combined here once, so both targets
// need theirs set beforehand: 3 and 1 give 1, as only a bit set in both survives.
fz_device* NewTeeDevice(fz_context* ctx, fz_device* first, fz_device* second) {
  TeeDevice* tee = fz_new_derived_device(ctx, TeeDevice);
  tee->first = first;
  tee->second = second;
  // The interpreter leaves out only what neither device needs (images, say).
  tee->base.hints = first->hints & second->hints;
  // The new struct starts zeroed, and MuPDF skips a null callback. A kind of call with no entry in
  // this table therefore reaches neither target, without an error; a new forwarding function takes
  // effect only once it is entered here.
  tee->base.close_device = Close;
  tee->base.fill_path = FillPath;
  tee->base.stroke_path = StrokePath;
  tee->base.clip_path = ClipPath;
  tee->base.clip_stroke_path = ClipStrokePath;
  tee->base.fill_text = FillText;
  tee->base.stroke_text = StrokeText;
  tee->base.clip_text = ClipText;
  tee->base.clip_stroke_text = ClipStrokeText;
  tee->base.ignore_text = IgnoreText;
  tee->base.fill_shade = FillShade;
  tee->base.fill_image = FillImage;
  tee->base.fill_image_mask = FillImageMask;
  tee->base.clip_image_mask = ClipImageMask;
  tee->base.pop_clip = PopClip;
  tee->base.begin_mask = BeginMask;
  tee->base.end_mask = EndMask;
  tee->base.begin_group = BeginGroup;
  tee->base.end_group = EndGroup;
  tee->base.begin_tile = BeginTile;
  tee->base.end_tile = EndTile;
  tee->base.render_flags = RenderFlags;
  tee->base.set_default_colorspaces = DefaultColorspaces;
  tee->base.begin_layer = BeginLayer;
  tee->base.end_layer = EndLayer;
  return &tee->base;
}

}  // namespace pdf
