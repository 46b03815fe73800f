{
  "format": "tirlo-firmware-signature",
  "version": 1,
  "algorithm": "ecdsa-p256-sha256",
  "key": "3a3eb9069c21fbdb0199dc5076ffac7b2bd2578c76e0f771234c4bef23918241",
  "signature": "2462a1d9d60a8c2fca75fddb2186358099bb2b4d67756d81250395beb6fb0184ee61165370c7a6080b09e721d8b8e502f32d18ec7c54b903e72f861b042b511b"
}
