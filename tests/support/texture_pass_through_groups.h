/*
 * Maps texture plug-in types to the record that says which of their inputs stands in for the
 * texture. The rows take five shapes: one input, two inputs read together, the first element of a
 * list, that element with a fallback input, and no input at all. The strings and the array are
 * constants with static lifetime, so the pointers can be kept freely. To use a row, split its type
 * string at the spaces and apply the row's other four fields to each name.
 */
#pragma once
// The pass-through records of the texture plug-in types, grouped by record
// as the material translation relies on them, for the tests of the
// catalogue and of the table.
namespace testsupport {

// Grouped by record: the input, a second input read with it, the list element
// standing for the texture (-1: a single value) and the input used when that
// element is missing; the types of the group, space-separated.
struct PassThroughGroup {
  // Null only in the last row, whose types have no input to pass through; test for null before
  // making a std::string of it. The name alone does not identify a row: "color1" stands alone for
  // TexGradient but is paired with "color2" for TexNoise, and "color1_tex" opens both the
  // TexGranite and the TexRock row. Compare the whole record, and compare the text, not the
  // pointers.
  const char* input;
  // Null unless the record reads two inputs. Where it is set, listIndex is -1 and fallback is
  // null, so a pair is never combined with a list. The order within the pair is part of the
  // record: TexXSIFlagstone has "color2" first and "color1" second, the reverse of the TexNoise
  // row.
  const char* input2;
  // Tells whether input names a single value or a list. Every list row here uses 0, the first
  // element: for TexRamp the record is element 0 of "colors". Because 0 is a valid element, test
  // for a list with listIndex >= 0 and not by truth value, which would take -1 for a list and 0
  // for none.
  int listIndex;
  // Set in one row only: TexOstrelColor reads element 0 of "maps_list" and turns to
  // "default_color" when the list has no such element. In the other list rows it is null, so a
  // missing element has no substitute there.
  const char* fallback;
  // Never null or empty in this table. Long lists are written as several adjacent literals that
  // the compiler joins without a separator, so each piece but the last must end in a space.
  // Without the one after TexInvertFloat in the "texture" row, the next piece would run on and
  // give the single name "TexInvertFloatTexMaskMax". A name must match the type's spelling
  // exactly, odd spellings such as TexDisplacacementRestrict included.
  const char* types;
};

// The array takes its length from the rows, so a range-based loop picks up a new one with no count
// to update. Being inline, it is one object shared by the sources that include the header. To move
// a type to another record, take its name out of the old row as well, or it will stand under two
// records. The rows run from single inputs through pairs and lists to the types without an input;
// nothing in the data marks where one kind ends, so read the fields, not the position.
inline const PassThroughGroup kPassThroughGroups[] = {
    {"base_color", nullptr, -1, nullptr, "TexColor8Mix"},
    {"base_tex", nullptr, -1, nullptr, "TexModoStencil TexSoftbox"},
    {"base_texture", nullptr, -1, nullptr, "MayaProjectionTex TexModoProcess TexModoProcessFloat"},
    {"basemap", nullptr, -1, nullptr, "TexICC TexLut TexOCIO"},
    {"bump_tex_color", nullptr, -1, nullptr, "TexNormalBump"},
    {"bumpMap1", nullptr, -1, nullptr, "TexBlendBumpNormal"},
    {"center_color", nullptr, -1, nullptr, "TexCellular"},
    {"clr_txt", nullptr, -1, nullptr,
     "TexBillboardParticle TexParticleShape texXSIColor2Alpha texXSIColor2Vector TexXSIScalar2Color"},
    {"color", nullptr, -1, nullptr, "TexColorConstant TexTemperature"},
    {"color1", nullptr, -1, nullptr,
     "MayaMultiplyDivide TexFalloff TexFalloffDRAMEL TexGradient TexMix TexXSIGradient"},
    {"color_a", nullptr, -1, nullptr,
     "TexAColorOp TexBlend TexColorCondition TexComposite TexRGBMultiplyMax"},
    {"color_if_true", nullptr, -1, nullptr, "TexCondition2"},
    {"color_input", nullptr, -1, nullptr, "TexColorAndAlpha"},
    {"color_texture", nullptr, -1, nullptr, "ColorTextureToMono"},
    {"def_color_tex", nullptr, -1, nullptr, "TexParticleSampler"},
    {"default_color", nullptr, -1, nullptr,
     "TexColorSwitch TexMeshVertexColorChannel TexMeshVertexColorWithDefault TexUserColor "
     "TexVertexColorDirect"},
    {"default_texture", nullptr, -1, nullptr, "TexRaySwitch"},
    {"default_value", nullptr, -1, nullptr, "TexUserInteger TexUserScalar"},
    {"edges_tex", nullptr, -1, nullptr, "TexEdges"},
    {"far_tex", nullptr, -1, nullptr, "TexDistance"},
    {"fill_color", nullptr, -1, nullptr, "TexGrid"},
    {"filler_color_tex", nullptr, -1, nullptr, "TexWood TexXSIWood"},
    {"float1", nullptr, -1, nullptr, "Float3ToAColor"},
    {"float_a", nullptr, -1, nullptr, "TexFloatComposite TexFloatCondition TexFloatOp"},
    {"foreground", nullptr, -1, nullptr, "TexModoBlendLayersColor TexModoBlendLayersScalar"},
    {"image", nullptr, -1, nullptr, "TexStencil"},
    {"in_color", nullptr, -1, nullptr, "TexColorCorrect TexColorMask"},
    {"in_float", nullptr, -1, nullptr, "TexFloatConstant TexFloatCorrect TexFloatMask"},
    {"inHsv", nullptr, -1, nullptr, "TexHSVToRGB"},
    {"input", nullptr, -1, nullptr,
     "FloatToTex MayaGamma TexAnimationCurve TexColorAverage TexColorCurve TexColorExponential "
     "TexColorToFloat TexFloat TexFloatToColor TexInterpLinear TexLuminance TexMaxGamma TexMayaConversion "
     "TexRgbaSplit TexScalarCurve TexScalarExponential TexTemperatureToColor TexVectorToColor "
     "TexXSIScalarInvert TransformToTex UVWGenRandomizer"},
    {"input1", nullptr, -1, nullptr, "TexColorMathBasic TexScalarMathBasic TexVectorProduct"},
    {"input_color", nullptr, -1, nullptr, "TexBezierCurveColor TexModoChanModColorCorrect"},
    {"input_float", nullptr, -1, nullptr, "TexBezierCurve"},
    {"input_tex", nullptr, -1, nullptr, "TexDisplacacementRestrict"},
    {"inRgb", nullptr, -1, nullptr, "TexRGBToHSV"},
    {"map", nullptr, -1, nullptr, "ParticleTex"},
    {"map_source", nullptr, -1, nullptr, "TexTenvorDistortion"},
    {"modo_diffuse_roughness", nullptr, -1, nullptr, "TexModoDiffuseRoughness"},
    {"modo_reflection_roughness", nullptr, -1, nullptr, "TexModoReflectionRoughness"},
    {"modo_refraction_roughness", nullptr, -1, nullptr, "TexModoRefractionRoughness"},
    {"modo_specular_roughness", nullptr, -1, nullptr, "TexModoSpecularRoughness"},
    {"noise_color1", nullptr, -1, nullptr, "TexTenvorTile TexTenvorWood"},
    {"result_true", nullptr, -1, nullptr, "TexCondition"},
    {"sky_color", nullptr, -1, nullptr, "TexModoEnvironmentColor"},
    {"sourceA", nullptr, -1, nullptr, "TexCompMax"},
    {"texmap", nullptr, -1, nullptr, "TexNormalMapFlip TexOutput"},
    {"texture", nullptr, -1, nullptr,
     "TexAColor TexClamp TexCombineColor TexCombineColorLightMtl TexCombineFloat TexInvert TexInvertFloat "
     "TexMaskMax TexModoExtractColor TexModoInvert TexModoInvertChannels TexModoInvertFloat TexModoLowHigh "
     "TexModoSwizzle TexModoUVResetAndFalloff TexRGBTintMax"},
    {"texture_map", nullptr, -1, nullptr, "ColorCorrect ColorCorrection"},
    {"texture_x", nullptr, -1, nullptr, "TexTriPlanar"},
    {"value", nullptr, -1, nullptr, "TexMayaContrast TexRemapFloat TexSetRange"},
    {"value_true", nullptr, -1, nullptr, "TexModoChanModLogic"},
    {"vector_a", nullptr, -1, nullptr, "TexVectorOp"},
    {"white_color", nullptr, -1, nullptr, "TexDirt"},
    {"xsi_color", nullptr, -1, nullptr,
     "TexXSIColorBalance TexXSIColorCorrection TexXSIColorMix TexXSIHLSAdjust TexXSIIntensity "
     "TexXSINormalMap TexXSIRGBAKeyer"},
    {"a_color_tex", "b_color_tex", -1, nullptr, "texRenderHair"},
    {"cell_color_tex", "crease_color_tex", -1, nullptr, "TexLeather TexMayaLeather"},
    {"cells_color_tex", "background_color_tex", -1, nullptr, "TexXSICell"},
    {"channel1_tex", "channel2_tex", -1, nullptr, "TexMayaStucco"},
    {"color1", "color2", -1, nullptr,
     "TexDent TexMarbleMax TexModoMaxColorComponent TexNoise TexNoiseDRAMEL TexNoiseMax TexNoiseMaya "
     "TexSmoke TexSpeckle TexSplat TexStucco TexSwirl TexWaves TexXSIRipple TexXSIVein"},
    {"color1_tex", "filler_color_tex", -1, nullptr, "TexGranite"},
    {"color1_tex", "color2_tex", -1, nullptr, "TexRock TexXSIRock"},
    {"color2", "color1", -1, nullptr, "TexXSIFlagstone"},
    {"color_a", "color_b", -1, nullptr, "TexMaxHairInfo"},
    {"color_mortar", "color_tiles", -1, nullptr, "TexTiles"},
    {"filler_color_tex", "vein_color_tex", -1, nullptr, "TexMarble"},
    {"noise_color1", "noise_color2", -1, nullptr, "TexTenvorNoise"},
    {"out_color_min", "out_color_max", -1, nullptr, "TexCurvature"},
    {"rock_color_tex", "snow_color_tex", -1, nullptr, "TexMayaMountain"},
    {"snow_col", "surface_col", -1, nullptr, "TexXSISnow"},
    {"snow_tex", "surface_tex", -1, nullptr, "TexSnow"},
    {"u_color", "v_color", -1, nullptr, "TexCloth TexMayaCloth"},
    {"uthread_color", "vthread_color", -1, nullptr, "TexXSIFabric"},
    {"white_color", "black_color", -1, nullptr, "TexChecker TexFresnel TexFresnelDRAMEL TexXSIFalloff"},
    {"color_colors", nullptr, 0, nullptr, "TexRemap"},
    {"color_textures", nullptr, 0, nullptr, "TexMultiProjection"},
    {"colors", nullptr, 0, nullptr, "TexGradRamp TexRamp TexTenvorGrad"},
    {"input3D", nullptr, 0, nullptr, "TexPlusMinusAverage"},
    {"maps_list", nullptr, 0, "default_color", "TexOstrelColor"},
    {"textures", nullptr, 0, nullptr,
     "TexLayered TexLayeredMax TexLayeredNuke TexSwitch TexSwitchFloat TexSwitchMatrix TexSwitchTransform "
     "TexXSILayered TexXSIMulti"},
    {"textures_list", nullptr, 0, nullptr, "TexMulti TexMultiFloat TexMultiX"},
    {"values", nullptr, 0, nullptr, "TexSwitchInt"},
    {nullptr, nullptr, -1, nullptr,
     "QyxShaderOceanTex QyxShaderParticleTex QyxShaderTex QyxShaderTexAlpha TexAColorChannel TexBifrostVVMix "
     "TexBitmap TexBulge TexColor2Scalar TexColorLogic TexComplexFresnel TexCustomBitmap TexDistanceBetween "
     "TexDistanceToObject TexExtMaterialID TexFloatLogic TexFloatPerVertexHairSampler TexHairRootSampler "
     "TexHairSampler TexIDIntegerMap TexInt TexIntToFloat TexMayaFluid TexMayaFluidTransformed "
     "TexMayaHairColor TexMayaHairIncandescence TexMayaHairTransparency TexMayaSolidFractal "
     "TexMeshVertexColor TexModoExtractAlpha TexModoFresnelSchlick TexModoOpacityToZorvWeight TexModoRayType "
     "TexModoSampler TexMotionOcclusion TexOpenVDB TexOSL TexOSLOutputSelector TexParticleDiffuse "
     "TexParticleId TexPerVertexHairSampler TexPtex TexRgbaCombine TexSampler TexScalarHairRootSampler "
     "TexSimplexNoise TexSky TexSurfaceLuminance TexSurfIncidence TexThickness TexThinFilm TexUVW "
     "TexUVWGenToTexture TexVoxelData TexWater TexXSIBitmap TexXSIVertexColorLookup "
     "TexXSIWeightmapColorLookup TexXSIWeightmapLookup TexZorvFurSampler"},
};

}  // namespace testsupport
