#!/usr/bin/python3
"""Runs the Orca screen reader with its speech written to a file instead of a speech server.

    orca_speech.py SPEECH_LOG [ORCA_OPTION...]

Each utterance becomes one line of SPEECH_LOG ("SPEECH OUTPUT: '...'"), written as it is spoken:
Orca's own output log for regression tests, sent to a file. Speech goes to a silent server, so
no speech service is needed (nor started). Set ORCA_DEBUG_FILE for Orca's full debug log.
"""
import logging
import os
import runpy
import sys
import types

sys.path.insert(1, '/usr/lib/python3/dist-packages')

from orca import debug, settings, speechserver  # noqa: E402


class SilentServer(speechserver.SpeechServer):
    """A speech server that says nothing: Orca logs each utterance before it hands it over."""

    @staticmethod
    def getFactoryName():
        return 'silent'

    @staticmethod
    def getSpeechServers():
        return [SILENT]

    @staticmethod
    def getSpeechServer(info=None):
        return SILENT

    def getInfo(self):
        return ['silent', 'silent']

    def getVoiceFamilies(self):
        return []


SILENT = SilentServer()


def main():
    handler = logging.FileHandler(sys.argv[1])
    handler.setFormatter(logging.Formatter('%(message)s'))
    logging.getLogger('speech').addHandler(handler)

    factory = types.ModuleType('kt_silent_speech')
    factory.SpeechServer = SilentServer
    sys.modules[factory.__name__] = factory
    settings.speechServerFactory = factory.__name__
    settings.speechFactoryModules = [factory.__name__]

    if os.environ.get('ORCA_DEBUG_FILE'):
        debug.debugLevel = debug.LEVEL_ALL
        debug.eventDebugLevel = debug.LEVEL_OFF
        debug.debugFile = open(os.environ['ORCA_DEBUG_FILE'], 'w', buffering=1)

    sys.argv = ['orca', *sys.argv[2:]]
    cli = runpy.run_path('/usr/bin/orca')
    # This Orca reads its own display and buses only; one of another session (another test,
    # another user's desktop) is no rival, though Orca refuses to start beside any of the user's.
    cli['main'].__globals__['otherOrcas'] = lambda: []
    sys.exit(cli['main']())


if __name__ == '__main__':
    main()
