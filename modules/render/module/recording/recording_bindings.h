// The module's own script names around recording, capture and the module's static services,
// each registered where the start-up order places it (module build).
#pragma once

namespace tarvo::render {

// "tarvoMakePicture": a picture from serialised bytes in module memory.
void registerPictureFromBytes();
// "_tarvoDecodeMipmappedImage": encoded bytes into an image of a target size.
void registerMipmappedDecode();
// The device context's names among the drawing vocabulary.
void registerGraphiteAdditions();
// "p1b" and "p1c": open and close a cache scope of the symbol coverage renderer.
void registerCoverageScopeOpen();
void registerCoverageScopeClose();
// Class "p2" (a recording that ends as a picture or a live drawable), class "p1d" (a text visit),
// class "p10" (a surface capture), class "p12" (a scaled recording), "p11" (the paragraph run
// visitor) and "pd" (the module's surface slot).
void registerRecordingClass();
void registerTextVisitClass();
void registerSurfaceCaptureClass();
void registerScaledRecordingClass();
void registerParagraphVisit();
void registerSurfaceSlot();

}  // namespace tarvo::render
