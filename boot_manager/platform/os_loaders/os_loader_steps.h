// The platform's OS-loader option steps.
#pragma once

// Runs the OS-loader option fix-ups on the stored options, deletes duplicates and rewrites BootOrder.
void FixUpOsLoaderOptions();

// Adds options for the known OS loaders found on fixed-media file systems.
void CreateOsLoaderOptions();

// Rebuilds descriptions and paths of device options other than the known OS loaders.
void RefreshOptionNames();
