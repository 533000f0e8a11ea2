// The drawing vocabulary's resources in registration order, and the canvas draw of a laid-out
// paragraph.
#include "module/drawing/drawing_resources.h"

#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_text.h"
#include "module/text/paragraph_bindings.h"

namespace tarvo::render {
namespace {

// The paragraph draws at (x, y) with its glyphs placed for the given pixel scale.
void drawParagraph(gfx::Canvas& c, Paragraph& paragraph, double x, double y, double pixelScale) {
  drawOnLiveCanvas(c, [&](gfx::Canvas& canvas) { paragraph.draw(canvas, x, y, pixelScale); });
}

}  // namespace

void registerDrawingResourceBindings() {
  drawing::registerImageBindings();
  drawing::registerVerticesBindings();
  drawing::registerContourBindings();
  bind::Class<gfx::Canvas>::registered().method<&drawParagraph>("_drawParagraph");
  drawing::registerTextBindings();
}

}  // namespace tarvo::render
