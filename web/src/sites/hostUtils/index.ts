// The host utilities of API sites: image tools, media sniffing, hashing and tokens.
export { canvasAvailable, estimateDataUriBytes, imageTools, mergeImages, parseSizeText, zipImage, zipImageResolution } from './imageTools';
export { sniffMediaType } from './sniff';
export { createHash, createHmac, randomBytes, siteCrypto } from './hashing';
export { sign, siteJwt } from './jwt';
