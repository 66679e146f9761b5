// An empty unit: libtravek.so takes all its code from travek_core.
