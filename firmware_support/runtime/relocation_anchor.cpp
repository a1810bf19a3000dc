// One absolute address in every image, so that every image carries a base relocation
// directory. An image without one cannot be told apart from one linked at a fixed address,
// and a loader that places it anywhere but its preferred base may refuse it; with the
// directory always present, the post-link check can insist on it and catch a link that lost
// the relocations. fw_driver adds this object to each image and keeps it with /include.
extern "C" {
extern const void *const FwRelocationAnchor;
const void *const FwRelocationAnchor = &FwRelocationAnchor;
}
