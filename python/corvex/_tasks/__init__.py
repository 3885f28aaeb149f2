"""Everyday tasks on top of the commands: scanning the field, Classic
blocks and values with a key, APDUs, NTAG pages, ISO 15693 blocks. Each
task switches the field to its card family and activates the card only when
needed, and holds the Reader's lock for its whole sequence of calls."""
