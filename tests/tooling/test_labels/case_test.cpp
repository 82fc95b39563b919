// Never compiled: kt_test needs a source to register an executable.
