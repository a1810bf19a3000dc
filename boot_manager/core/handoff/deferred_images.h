// The images the image security driver refused before end of DXE, loaded again once it is over.
#pragma once

// For every deferred-image-load instance, index 0, 1, 2, ... until GetImageInfo fails: load the
// image from its path and start it; one refused again for security is unloaded.
void LoadEveryDeferredImage();
