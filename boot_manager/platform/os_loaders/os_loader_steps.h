// The platform's OS-loader option steps.
#pragma once

// Cleans up the stored Boot#### variables before the option list is read: the preferred loader
// of a distribution, firmware options that duplicate an OS option or name a vanished GPT
// partition; BootOrder loses only the numbers deleted.
void FixUpOsLoaderOptions();

// Adds options for the known OS loaders found on fixed-media file systems.
void CreateOsLoaderOptions();

// Rebuilds descriptions and paths of device options other than the known OS loaders.
void RefreshOptionNames();
