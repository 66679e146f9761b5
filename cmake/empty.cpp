// An empty unit: libtravek.so and the layer checks take all their code from static libraries.
